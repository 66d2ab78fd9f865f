#pragma once
// The lock's state file (exam/lock_record.h) on disk.
#include <memory>
#include <string>

#include "exam/lock_record.h"

namespace win {

// FOLDER\lock.state under the own-files rule (start/own_files.h); with no
// folder, a store that keeps and finds nothing.
std::unique_ptr<exam::StateStore> MakeStateStore(const std::wstring& folder);

}  // namespace win
