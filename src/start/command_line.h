#pragma once
#include <string_view>

namespace start {

// The arguments of a Windows command line after its program name, exactly as
// given (so they can be passed on unchanged). The program name is read as
// Windows reads it: up to the closing quote when it starts with one, else up
// to the first blank or tab.
std::wstring_view ArgumentsAfterProgramName(std::wstring_view commandLine);

}  // namespace start
