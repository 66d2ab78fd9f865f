#pragma once
// The access rules of what the service keeps out of the candidate's reach, as
// security descriptor strings (SDDL), and the check of a descriptor read back
// from the system: only SYSTEM and the Administrators may change the log
// folder or control the service; Users may not even read the folder (the log
// holds every request), and may query the service's state, but neither
// start, stop, pause, configure nor send it a control.
#include <string>
#include <string_view>
#include <vector>

namespace agent {

// %ProgramData%\Pellomar: owned by the Administrators; SYSTEM and
// Administrators full control, inherited by the files; nobody else anything,
// and nothing inherited from %ProgramData% (where Users may create files).
inline constexpr std::wstring_view kFolderSddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// The service: SYSTEM and Administrators everything; interactive and service
// logons may query its configuration and state, nothing more (in particular
// no user-defined control, which is the administrator's unlock).
inline constexpr std::wstring_view kServiceSddl =
    L"D:(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLORC;;;IU)(A;;CCLCSWLORC;;;SU)";

enum class Object { Folder, Service };

// The allow entries of the DACL that give a trustee other than SYSTEM ("SY",
// S-1-5-18) and the Administrators ("BA", S-1-5-32-544) a right to change the
// object, as "TRUSTEE:RIGHTS"; empty when there is none. A descriptor with no
// DACL, or one that cannot be read, is reported as "unreadable descriptor".
std::vector<std::string> ChangeRightsOfOthers(std::string_view sddl, Object object);

}  // namespace agent
