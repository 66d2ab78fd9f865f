// The service's folder: made with its rules, or judged and made sure of.
#include "win/service_folder.h"

#include <windows.h>

#include "agent/access_rules.h"
#include "start/own_files_win.h"
#include "win/access_rules.h"
#include "winbase/environment.h"
#include "winbase/error.h"
#include "winbase/text.h"

namespace win {

ServiceFolderState ServiceFolder() {
  std::wstring base = winbase::EnvironmentValue(L"ProgramData");
  if (base.empty()) base = winbase::EnvironmentValue(L"ALLUSERSPROFILE");
  if (base.empty()) base = L"C:\\ProgramData";
  const std::wstring folder = base + L"\\Pellomar";
  // The owner and the rules given at creation: there is no moment when the
  // folder is anyone else's. Without the descriptor (it cannot fail but for
  // memory) the folder inherits %ProgramData%'s rules until the check below
  // is made at the next start.
  const auto sd = DescriptorFromSddl(agent::kFolderSddl);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd ? sd->get() : nullptr, FALSE};
  const std::string self = start::SelfSid();
  ServiceFolderState out;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::CreateDirectoryW(folder.c_str(), &sa)) {
      out.path = folder;
      return out;
    }
    if (const DWORD err = ::GetLastError(); err != ERROR_ALREADY_EXISTS) {
      out.note = "service folder " + winbase::Utf8(folder) + " could not be made: " + winbase::ErrorText(err);
      return out;
    }
    // Judged as what is there, a link as a link; an object the service may not
    // even read is judged as owned by someone else.
    start::OwnObject found = start::OpenOwn(folder, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            OPEN_EXISTING, /*owner=*/true);
    const start::Refusal refusal =
        found ? start::JudgeFolder(found.facts, self) : start::Refusal::ForeignOwner;
    if (refusal == start::Refusal::None) {
      found.handle.reset();
      // A folder whose rules cannot be given again keeps those it has; the
      // access check after the start reports what they allow.
      (void)ApplyFolderRules(folder);
      out.path = folder;
      return out;
    }
    const std::string why = found ? start::RefusalText(refusal, found.facts)
                                  : "cannot be read (" + winbase::ErrorText(found.error) + ")";
    found.handle.reset();
    const std::wstring aside = start::SetAside(folder);
    if (!out.note.empty()) out.note += "; then ";
    else out.note = std::string(start::kFolderRefusedLine) + " ";
    out.note += winbase::Utf8(folder) + " " + why;
    if (aside.empty()) {
      out.note += "; it could not be moved aside: the service runs without its log and state file";
      return out;
    }
    out.note += "; moved aside to " + winbase::Utf8(aside) + ", a new folder made";
  }
  out.note += "; the new folder was refused too: the service runs without its log and state file";
  return out;
}

}  // namespace win
