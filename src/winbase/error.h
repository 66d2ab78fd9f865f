#pragma once
// A failed Windows call as a value: the system's error code and its text.
#include <cstdint>
#include <string>

namespace winbase {

struct Error {
  std::string text;        // ErrorText(code), or what failed without a code
  std::uint32_t code = 0;  // the Windows error code, 0 when there is none
};

// The error of a code (its text by ErrorText, winbase/text.h).
Error ErrorOf(std::uint32_t code);
// The calling thread's last error (GetLastError).
Error LastError();

}  // namespace winbase
