// The console's side of the service's diagnosis: the service's state, the
// administrator's URL for it under HKLM\Software\Pellomar, the control, and
// the service's log read where the service keeps it.
#include "win/diagnose_link.h"

#include <windows.h>

#include <vector>

#include "win/service.h"
#include "winbase/environment.h"
#include "winbase/error.h"
#include "winbase/handles.h"
#include "winbase/text.h"

namespace win {

namespace {

// Keeps a refusal for lack of rights apart from other failures. ERROR_ACCESS_DENIED from
// "OpenService" gives Denied with the text "OpenService: " and the system's message; on success
// the name of the call is dropped.
diagnose::ServiceLink::Outcome OutcomeOf(DWORD err, std::string_view what) {
  using O = diagnose::ServiceLink::Outcome;
  if (err == ERROR_SUCCESS) return {O::Done, {}};
  return {err == ERROR_ACCESS_DENIED ? O::Denied : O::Failed, std::string(what) + ": " + winbase::ErrorText(err)};
}

// Where the service's folder may be: %ProgramData% as Windows gives it to
// every account; Wine 8.0 gives a service another one (%PUBLIC%), so the
// first of these where the folder exists is the service's.
std::vector<std::wstring> LogCandidates() {
  std::vector<std::wstring> out;
  // The order matters: ReadLog settles on the first entry whose folder exists. An unset variable
  // is left out, since an empty base would give a path from the root of the current drive.
  for (const wchar_t* name : {L"ProgramData", L"ALLUSERSPROFILE", L"PUBLIC"}) {
    std::wstring base = winbase::EnvironmentValue(name);
    if (!base.empty()) out.push_back(base + L"\\Pellomar\\pellomar.log");
  }
  out.push_back(L"C:\\ProgramData\\Pellomar\\pellomar.log");
  return out;
}

// Keeps nothing between calls: each operation opens the handles it needs, with only the rights it
// needs, and they close when it returns.
class Link : public diagnose::ServiceLink {
 public:
  Status Query() override {
    winbase::unique_sc_handle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return {State::Unknown, "OpenSCManager: " + winbase::ErrorText(::GetLastError())};
    winbase::unique_sc_handle service(::OpenServiceW(manager.get(), kServiceName, SERVICE_QUERY_STATUS));
    if (!service) {
      // Saved at once, because later calls may overwrite the thread's last error before it is
      // compared and turned into text.
      const DWORD err = ::GetLastError();
      if (err == ERROR_SERVICE_DOES_NOT_EXIST) return {State::NotInstalled, {}};
      return {State::Unknown, "OpenService: " + winbase::ErrorText(err)};
    }
    SERVICE_STATUS s{};
    if (!::QueryServiceStatus(service.get(), &s)) return {State::Unknown, "QueryServiceStatus: " + winbase::ErrorText(::GetLastError())};
    // Only a fully running service counts. One that is still starting is reported as NotRunning
    // with "state 2", a paused one with "state 7".
    if (s.dwCurrentState == SERVICE_RUNNING) return {State::Running, {}};
    return {State::NotRunning, "state " + std::to_string(s.dwCurrentState)};
  }

  Outcome SetUrl(std::string_view url) override {
    winbase::unique_hkey key;
    const std::wstring path = winbase::Wide(base::kOverridesKey);
    // An empty URL removes the value. The key is opened and not created, so clearing leaves no
    // empty key behind, and a key or value that is already absent is no failure.
    if (url.empty()) {
      LSTATUS rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put());
      if (rc == ERROR_FILE_NOT_FOUND) return {};
      if (rc != ERROR_SUCCESS) return OutcomeOf(static_cast<DWORD>(rc), "RegOpenKeyEx");
      rc = ::RegDeleteValueW(key.get(), winbase::Wide(diagnose::kUrlValue).c_str());
      return rc == ERROR_FILE_NOT_FOUND ? Outcome{} : OutcomeOf(static_cast<DWORD>(rc), "RegDeleteValue");
    }
    // Opens the key or creates it if missing. The 64-bit view is the one ReadMachineValue reads,
    // so a 32-bit build would still write to the same place.
    LSTATUS rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                   nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return OutcomeOf(static_cast<DWORD>(rc), "RegCreateKeyEx");
    const std::wstring text = winbase::Wide(url);
    // The size is in bytes and includes the terminator: a URL of 20 characters is written as (20 +
    // 1) * 2 = 42 bytes.
    rc = ::RegSetValueExW(key.get(), winbase::Wide(diagnose::kUrlValue).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    return OutcomeOf(static_cast<DWORD>(rc), "RegSetValueEx");
  }

  Outcome SendControl() override {
    winbase::unique_sc_handle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return OutcomeOf(::GetLastError(), "OpenSCManager");
    winbase::unique_sc_handle service(::OpenServiceW(manager.get(), kServiceName, SERVICE_USER_DEFINED_CONTROL));
    if (!service) return OutcomeOf(::GetLastError(), "OpenService");
    SERVICE_STATUS s{};
    // Windows accepts user-defined controls only from 128 to 255, and fails the call if the
    // service is not running. Success means the control was delivered, not that the work it sets
    // off has finished.
    if (!::ControlService(service.get(), kDiagnoseControl, &s)) return OutcomeOf(::GetLastError(), "ControlService");
    return {};
  }

  // Nullopt comes only with error filled in; an empty string means there is no log to show yet. In
  // the other cases error is left untouched.
  std::optional<std::string> ReadLog(std::string& error) override {
    for (const std::wstring& path : LogCandidates()) {
      // All three share modes are given so that the open can succeed while another process holds
      // the log open for writing.
      winbase::unique_handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file) {
        const DWORD err = ::GetLastError();
        // No folder there: the next place. A folder without its log: an empty log.
        if (err == ERROR_PATH_NOT_FOUND) continue;
        if (err == ERROR_FILE_NOT_FOUND) return std::string();
        // Any other failure, such as denied access, ends the search: the log's place is known
        // then, and a later candidate would hide the reason.
        error = winbase::Utf8(path) + ": " + winbase::ErrorText(err);
        return std::nullopt;
      }
      std::string text;
      char buf[65536];
      DWORD got = 0;
      while (::ReadFile(file.get(), buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
      return text;
    }
    return std::string();
  }

  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  // The leading :: picks the Windows function; without it this member would be found instead. The
  // duration must not be negative: -1 would turn into 0xFFFFFFFF, which Windows takes as an
  // endless wait.
  void Sleep(std::chrono::milliseconds ms) override { ::Sleep(static_cast<DWORD>(ms.count())); }
};

}  // namespace

std::unique_ptr<diagnose::ServiceLink> MakeServiceLink() { return std::make_unique<Link>(); }

}  // namespace win
