#pragma once
// A failed Windows call as a value: the system's error code and its text.
#include <cstdint>
#include <string>

#include "base/system_error.h"

namespace winbase {

// The text (ErrorText(code), or what failed without a code) and the Windows
// error code (0 when there is none): the same type as checker::Error.
using Error = base::Error;

// The text of a Windows error code: the system's message in US English, else
// in the system's default language, else "winapi error #" and the code.
std::string ErrorText(std::uint32_t code);
// The error of a code, with its text.
Error ErrorOf(std::uint32_t code);
// The calling thread's last error (GetLastError).
Error LastError();

}  // namespace winbase
