#pragma once
// The access rules of the service's folder and of the service itself
// (agent/access_rules.h), given to the objects and read back from them.
#include <windows.h>

#include <string>

#include "checker/error.h"
#include "winbase/handles.h"

namespace win {

// The security descriptor of an SDDL text, allocated by the system.
checker::Result<winbase::unique_local> DescriptorFromSddl(std::wstring_view sddl);

// The folder's owner and rules (agent::kFolderSddl) given again to a folder
// that passed the own-files rule, through a handle of the folder itself, and
// protected (nothing inherited from %ProgramData%). When the owner cannot be
// set, the rules alone.
checker::Result<void> ApplyFolderRules(const std::wstring& folder);

// The service's rules (agent::kServiceSddl) given to the service object.
checker::Result<void> ApplyServiceRules(SC_HANDLE service);

// The access rules of the folder and the service, read back from the system,
// as the log line says them: empty when only SYSTEM and the Administrators
// may change them; a descriptor that cannot be read counts as unreadable.
std::string CheckAccess(const std::wstring& folder);

}  // namespace win
