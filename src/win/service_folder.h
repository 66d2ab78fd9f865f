#pragma once
// The service's folder, %ProgramData%\Pellomar: its log and state file.
#include <string>

namespace win {

// %ProgramData%\Pellomar made sure of at a start. Made when missing, owned by
// the Administrators with the folder's access rules (agent/access_rules.h)
// from its creation. Found, it is judged as itself, never through a link
// (start/own_files.h): a reparse point, or a folder owned by anyone but
// SYSTEM, the Administrators or the service's own account, is moved aside
// under "Pellomar.refused-TIME" and a new one made; a folder that passes gets
// its owner and rules again. `path` is empty when no folder could be had
// (then the service runs without its log and state file); `note` is the line
// for the log once it runs, empty when there was nothing to say.
struct ServiceFolderState {
  std::wstring path;
  std::string note;
};
ServiceFolderState ServiceFolder();

}  // namespace win
