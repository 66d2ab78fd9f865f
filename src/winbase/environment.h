#pragma once
// This process's environment variables.
#include <string>

namespace winbase {

// An environment variable of this process; empty when unset (GetLastError
// then says ERROR_ENVVAR_NOT_FOUND).
std::wstring EnvironmentValue(const wchar_t* name);

}  // namespace winbase
