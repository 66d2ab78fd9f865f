#pragma once
// The program's one library loader over the Windows API (its rule is in
// base/system_library.h). Every lazy library handle loads through it.
#include <string>

#include "base/system_library.h"

namespace win {

// The loader, made at its first use and never destroyed.
base::LibraryLoader& SystemLibraryLoader();

// "what: the system's text for the code" of a library or entry point that is not available.
std::string LoadFailureText(const base::LoadFailure& failure);

}  // namespace win
