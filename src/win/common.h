#pragma once
// Small shared pieces of the Windows adapters: text conversion and error
// texts (text.cpp), the system-library loader (library_loader.cpp), paths and
// file reads (files.cpp), the machine's overrides (registry.cpp), and the
// handle types (handles.h).
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/switches.h"
#include "base/system_library.h"
#include "winbase/handles.h"
#include "winbase/text.h"
#include "win/registry.h"

namespace win {

// The program's one library loader over the Windows API (its rule is in
// base/system_library.h). Every lazy library handle loads through it.
base::LibraryLoader& SystemLibraryLoader();

// "what: the system's text for the code" of a library or entry point that is not available.
std::string LoadFailureText(const base::LoadFailure& failure);

// Full path of a program in the system directory ("C:\windows\system32\tasklist.exe"),
// empty when the system directory cannot be found.
std::wstring SystemProgramPath(std::wstring_view file);

// The temporary directory by the shared rule (UTF-8).
std::string TempDir();
// Whether the whole file at a UTF-8 path can be read.
bool WholeFileReadable(const std::string& path);


}  // namespace win
