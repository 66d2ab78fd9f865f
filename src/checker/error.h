#pragma once
// Errors are values: an operation returns its result or an Error with its text.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "base/system_error.h"

namespace checker {

// The text and the Windows error code behind it (0 when there is none).
using Error = base::Error;

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text, std::uint32_t code = 0) {
  return std::unexpected<Error>(Error{std::move(text), code});
}

}  // namespace checker
