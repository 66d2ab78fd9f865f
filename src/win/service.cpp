// The Windows service: its folder and log, its access rules, and its life
// under the Service Control Manager.
#include "win/service.h"

#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "agent/access.h"
#include "base/output.h"
#include "start/log_files.h"
#include "start/rotating_log.h"
#include "win/common.h"

namespace win {

namespace {

struct SecurityDescriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ~SecurityDescriptor() {
    if (sd) ::LocalFree(sd);
  }
};

bool FromSddl(std::wstring_view sddl, SecurityDescriptor& out) {
  const std::wstring text(sddl);
  return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &out.sd, nullptr) !=
         FALSE;
}

std::string ToSddl(PSECURITY_DESCRIPTOR sd) {
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                              nullptr))
    return {};
  std::string out = Utf8(text);
  ::LocalFree(text);
  return out;
}

// The folder made with its rules, or an existing one given them (protected:
// nothing inherited from %ProgramData%, where Users may create files).
void MakeProtectedFolder(const std::wstring& folder) {
  SecurityDescriptor sd;
  if (!FromSddl(agent::kFolderSddl, sd)) {
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.sd, FALSE};
  if (!::CreateDirectoryW(folder.c_str(), &sa) && ::GetLastError() == ERROR_ALREADY_EXISTS)
    ::SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, sd.sd);
}

// ---------------------------------------------------------------- the log
HANDLE g_logWrite = nullptr;     // standard output and error of the service
HANDLE g_logInherit = nullptr;   // the same pipe, inheritable, for the agents
HANDLE g_logRead = nullptr;
std::atomic<bool> g_logReading{false};

void ReadLog(std::wstring folder) {
  static std::unique_ptr<start::LogFiles> files = start::FolderLogFiles(std::move(folder));
  static start::RotatingLog log(*files);
  std::vector<char> buf(1 << 16);
  DWORD got = 0;
  for (;;) {
    g_logReading = false;
    if (!::ReadFile(g_logRead, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) || got == 0) break;
    g_logReading = true;
    log.Write(std::string_view(buf.data(), got));
  }
}

// ---------------------------------------------------------------- the service
ServiceHooks g_hooks;
SERVICE_STATUS_HANDLE g_status = nullptr;

void Report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  if (exitCode != NO_ERROR) {
    s.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    s.dwServiceSpecificExitCode = exitCode;
  }
  s.dwWaitHint = waitHint;
  ::SetServiceStatus(g_status, &s);
}

// The service's own settings, made sure of at every start: its access rules,
// and a restart after a failure (1 s, 1 s, then 5 s; the count starts again
// after a day), also when it ends with an error status rather than a crash.
void Configure() {
  struct Scm {
    SC_HANDLE h = nullptr;
    ~Scm() {
      if (h) ::CloseServiceHandle(h);
    }
  } manager, service;
  manager.h = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager.h) return;
  service.h = ::OpenServiceW(manager.h, kServiceName, SERVICE_CHANGE_CONFIG | READ_CONTROL | WRITE_DAC);
  if (!service.h) return;
  SecurityDescriptor sd;
  if (FromSddl(agent::kServiceSddl, sd)) ::SetServiceObjectSecurity(service.h, DACL_SECURITY_INFORMATION, sd.sd);
  SC_ACTION actions[3] = {{SC_ACTION_RESTART, 1000}, {SC_ACTION_RESTART, 1000}, {SC_ACTION_RESTART, 5000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  ::ChangeServiceConfig2W(service.h, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
  SERVICE_FAILURE_ACTIONS_FLAG onErrors{TRUE};
  ::ChangeServiceConfig2W(service.h, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrors);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING, NO_ERROR, 10000);
      std::thread([] {
        base::LogLine("service stopping");
        g_hooks.stop();
        // The answers of the enters the stop ended go out before the process ends.
        ::Sleep(300);
        base::FlushOutputFor(std::chrono::seconds(2));
        SettleServiceLog();
        Report(SERVICE_STOPPED);
        ::ExitProcess(0);
      }).detach();
      return NO_ERROR;
    case kUnlockControl:
      std::thread([] {
        base::LogLine("administrator's unlock (service control 128)");
        g_hooks.unlock();
      }).detach();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_status = ::RegisterServiceCtrlHandlerExW(kServiceName, Control, nullptr);
  if (!g_status) return;
  Report(SERVICE_START_PENDING, NO_ERROR, 5000);
  // Running first: an installer that started the service waits for this
  // report and holds the Service Control Manager meanwhile.
  Report(SERVICE_RUNNING);
  const std::wstring folder = ServiceFolder();
  StartServiceLog(folder);
  Configure();
  if (std::string problems = CheckAccess(folder); !problems.empty())
    base::LogLine("access rules let others than SYSTEM and Administrators change:", problems);
  g_hooks.serve(folder);
  // Listening failed: a failure, so the recovery actions start it again.
  base::LogLine("service ends: it could not listen");
  base::FlushOutputFor(std::chrono::seconds(2));
  SettleServiceLog();
  Report(SERVICE_STOPPED, 1);
}

}  // namespace

std::wstring ServiceFolder() {
  std::wstring base = EnvironmentValue(L"ProgramData");
  if (base.empty()) base = EnvironmentValue(L"ALLUSERSPROFILE");
  if (base.empty()) base = L"C:\\ProgramData";
  const std::wstring folder = base + L"\\Pellomar";
  MakeProtectedFolder(folder);
  return folder;
}

bool StartServiceLog(const std::wstring& folder) {
  if (!::CreatePipe(&g_logRead, &g_logWrite, nullptr, 1 << 16)) return false;
  ::DuplicateHandle(::GetCurrentProcess(), g_logWrite, ::GetCurrentProcess(), &g_logInherit, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
  ::SetStdHandle(STD_OUTPUT_HANDLE, g_logWrite);
  ::SetStdHandle(STD_ERROR_HANDLE, g_logWrite);
  std::thread(ReadLog, folder).detach();
  return true;
}

HANDLE ServiceLogForChildren() { return g_logInherit; }

void SettleServiceLog() {
  for (int i = 0; i < 80; ++i) {
    DWORD avail = 0;
    if (!g_logRead || !::PeekNamedPipe(g_logRead, nullptr, 0, nullptr, &avail, nullptr)) return;
    if (avail == 0 && !g_logReading) return;
    ::Sleep(25);
  }
}

int RunService(ServiceHooks hooks) {
  g_hooks = std::move(hooks);
  wchar_t name[] = L"Pellomar";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    const DWORD err = ::GetLastError();
    base::LogLine("--service: not started by the Service Control Manager:", ErrorText(err));
    return 1;
  }
  return 0;
}

std::string CheckAccess(const std::wstring& folder) {
  std::string problems;
  auto add = [&](const char* what, const std::string& sddl, agent::Object object) {
    for (const std::string& p : agent::ChangeRightsOfOthers(sddl, object)) problems += std::string(" ") + what + " " + p;
  };
  DWORD need = 0;
  ::GetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
  std::vector<unsigned char> buf(need ? need : 1);
  add("folder", need && ::GetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, buf.data(), need, &need)
                    ? ToSddl(buf.data())
                    : std::string(),
      agent::Object::Folder);

  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? ::OpenServiceW(manager, kServiceName, READ_CONTROL) : nullptr;
  std::string serviceSddl;
  if (service) {
    need = 0;
    ::QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    std::vector<unsigned char> sbuf(need ? need : 1);
    if (need && ::QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, sbuf.data(), need, &need))
      serviceSddl = ToSddl(sbuf.data());
    ::CloseServiceHandle(service);
  }
  if (manager) ::CloseServiceHandle(manager);
  add("service", serviceSddl, agent::Object::Service);
  return problems;
}

}  // namespace win
