#pragma once
// The text of a Windows error code. The message lookup comes in as a
// callback, so the rule is testable without Windows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace base {

// A failure as a value, the one form every layer reports it in: its text, and
// the Windows error code behind it (0 when there is none). checker::Error and
// winbase::Error are this type.
struct Error {
  std::string text;
  std::uint32_t code = 0;
};

// Looks up the system message of an error code in one language; nullopt when
// the system has none. usEnglish false means the system's default language.
using MessageLookup = std::function<std::optional<std::string>(std::uint32_t code, bool usEnglish)>;
// US English, else the default language, else "winapi error #" and the code;
// trailing CR and LF removed.
std::string SystemErrorText(std::uint32_t code, const MessageLookup& lookup);

}  // namespace base
