#pragma once
// The folders of ours: this program's own path and the user's folder.
#include <string>

namespace winbase {

// The full path of this program's executable; empty when it cannot be read.
std::wstring ModulePath();
// %LOCALAPPDATA%\Pellomar (else under %USERPROFILE%\AppData\Local, else
// %TEMP%), made when missing: the user's folder of ours.
std::wstring UserFolder();

}  // namespace winbase
