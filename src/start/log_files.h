#pragma once
// The rotating log's files in a folder on Windows: pellomar.log and its
// older generations pellomar.1.log ... (the launcher's log in
// %LOCALAPPDATA%\Pellomar, the service's in %ProgramData%\Pellomar).
#include <memory>
#include <string>

#include "start/rotating_log.h"

namespace start {

// The generations of pellomar.log in the folder, each opened as its own
// (start/own_files.h); never null.
std::unique_ptr<LogFiles> FolderLogFiles(std::wstring folder);

// "YYYY/MM/DD HH:MM:SS text\n" in local time now.
std::string StampedLine(std::string_view text);

}  // namespace start
