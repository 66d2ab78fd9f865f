// The service's access rules on Windows: SDDL to descriptors and back, given
// to the folder and the service and read back for the check.
#include "win/access_rules.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "agent/access_rules.h"
#include "start/own_files_win.h"
#include "win/service.h"
#include "winbase/error.h"
#include "winbase/handles.h"
#include "winbase/text.h"

namespace win {

namespace {

checker::Error ErrorOf(const char* what, DWORD code) { return {std::string(what) + ": " + winbase::ErrorText(code), code}; }

// Only the DACL is written out, so the text names no owner.
checker::Result<std::string> ToSddl(PSECURITY_DESCRIPTOR sd) {
  winbase::unique_local_text text;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              text.put_text_ptr(), nullptr))
    return std::unexpected(ErrorOf("ConvertSecurityDescriptorToStringSecurityDescriptorW", ::GetLastError()));
  return winbase::Utf8(text.text());
}

// A descriptor read by a sizing call and a reading call of the same shape.
template <class Read>
checker::Result<std::string> ReadBack(const char* what, Read read) {
  DWORD need = 0;
  // Sizing only: it fails with ERROR_INSUFFICIENT_BUFFER and says the size.
  read(nullptr, 0, &need);
  // A size still at zero means the sizing call failed before it could tell one, so its own error
  // is reported.
  if (need == 0) return std::unexpected(ErrorOf(what, ::GetLastError()));
  std::vector<unsigned char> buf(need);
  // A descriptor that grew since the sizing call makes this fail; that is returned as an error,
  // without another try.
  if (!read(buf.data(), need, &need)) return std::unexpected(ErrorOf(what, ::GetLastError()));
  return ToSddl(buf.data());
}

}  // namespace

checker::Result<winbase::unique_local> DescriptorFromSddl(std::wstring_view sddl) {
  // A view need not end in a zero, which the conversion needs.
  const std::wstring text(sddl);
  winbase::unique_local sd;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, sd.put(), nullptr))
    return std::unexpected(ErrorOf("ConvertStringSecurityDescriptorToSecurityDescriptorW", ::GetLastError()));
  return sd;
}

checker::Result<void> ApplyFolderRules(const std::wstring& folder) {
  auto sd = DescriptorFromSddl(agent::kFolderSddl);
  if (!sd) return std::unexpected(sd.error());
  start::OwnObject o = start::OpenOwn(folder, WRITE_DAC | WRITE_OWNER,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (!o) return std::unexpected(ErrorOf("CreateFileW", o.error));
  if (o.facts.reparsePoint) return {};  // judged before: a link is never given rules through
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  // owner and dacl point into the descriptor sd holds, so sd has to stay alive until the last
  // SetSecurityInfo.
  if (!::GetSecurityDescriptorOwner(sd->get(), &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(sd->get(), &present, &dacl, &defaulted))
    return std::unexpected(ErrorOf("GetSecurityDescriptorDacl", ::GetLastError()));
  // Owner and rules go in one call first. A failure here is not reported, whatever its cause: it
  // leads to the second call, which leaves the owner out, and only that one's code reaches the
  // caller.
  if (::SetSecurityInfo(o.handle.get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        owner, nullptr, dacl, nullptr) == ERROR_SUCCESS)
    return {};
  const DWORD rc = ::SetSecurityInfo(o.handle.get(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                     dacl, nullptr);
  if (rc != ERROR_SUCCESS) return std::unexpected(ErrorOf("SetSecurityInfo", rc));
  return {};
}

checker::Result<void> ApplyServiceRules(SC_HANDLE service) {
  auto sd = DescriptorFromSddl(agent::kServiceSddl);
  if (!sd) return std::unexpected(sd.error());
  // The flag limits the change to the DACL; the service handle has to be open with WRITE_DAC.
  if (!::SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, sd->get()))
    return std::unexpected(ErrorOf("SetServiceObjectSecurity", ::GetLastError()));
  return {};
}

std::string CheckAccess(const std::wstring& folder) {
  std::string problems;
  // An unread descriptor is judged as the empty text: "unreadable descriptor".
  auto add = [&](const char* what, const checker::Result<std::string>& sddl, agent::Object object) {
    // Each problem gets a space and the object's word before it, so two for the folder and one for
    // the service read as " folder P1 folder P2 service P3". With no problems nothing is added and
    // the result stays empty.
    for (const std::string& p : agent::ChangeRightsOfOthers(sddl ? *sddl : std::string(), object))
      problems.append(" ").append(what).append(" ").append(p);
  };
  add("folder", ReadBack("GetFileSecurityW", [&](void* buf, DWORD size, DWORD* need) {
        return ::GetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, buf, size, need);
      }),
      agent::Object::Folder);

  // Stands until the service has been opened: if the manager or the service does not open, add
  // gets this error and judges it as empty text, like any failed read. The error's own wording is
  // not passed on.
  checker::Result<std::string> serviceSddl = std::unexpected(checker::Error{"OpenServiceW", 0});
  winbase::unique_sc_handle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  // READ_CONTROL is enough to query the DACL; a null manager skips the open.
  winbase::unique_sc_handle service(manager ? ::OpenServiceW(manager.get(), kServiceName, READ_CONTROL) : nullptr);
  if (service)
    serviceSddl = ReadBack("QueryServiceObjectSecurity", [&](void* buf, DWORD size, DWORD* need) {
      return ::QueryServiceObjectSecurity(service.get(), DACL_SECURITY_INFORMATION, buf, size, need);
    });
  add("service", serviceSddl, agent::Object::Service);
  return problems;
}

}  // namespace win
