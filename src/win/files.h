#pragma once
// Paths and files: a program of the system directory, the temporary
// directory, and whether a whole file can be read.
#include <string>
#include <string_view>

namespace win {

// Full path of a program in the system directory ("C:\windows\system32\tasklist.exe"),
// empty when the system directory cannot be found.
std::wstring SystemProgramPath(std::wstring_view file);

// The temporary directory by the shared rule (base/temp_dir.h), UTF-8; empty
// when the system gives none.
std::string TempDir();
// Whether the whole file at a UTF-8 path can be read (a folder cannot).
bool WholeFileReadable(const std::string& path);

}  // namespace win
