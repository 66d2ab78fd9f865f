/*
 * Asks for a variable's size, then its text; a value that grew in between comes back empty.
 */
#include "winbase/environment.h"

#include <windows.h>

namespace winbase {

std::wstring EnvironmentValue(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(got < n ? got : 0);
  return value;
}

}  // namespace winbase
