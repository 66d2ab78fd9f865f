// The Windows service: its folder and log, its access rules, and its life
// under the Service Control Manager.
#include "win/service.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "agent/access_rules.h"
#include "base/output.h"
#include "start/log_files.h"
#include "start/own_files_win.h"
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

// A folder that passed the rule is given its owner and rules again, through
// a handle of the folder itself (protected: nothing inherited from
// %ProgramData%, where Users may create files).
void ApplyFolderRules(const std::wstring& folder, const SecurityDescriptor& sd) {
  if (!sd.sd) return;
  start::OwnObject o = start::OpenOwn(folder, WRITE_DAC | WRITE_OWNER,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (!o || o.facts.reparsePoint) return;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  ::GetSecurityDescriptorOwner(sd.sd, &owner, &defaulted);
  ::GetSecurityDescriptorDacl(sd.sd, &present, &dacl, &defaulted);
  if (::SetSecurityInfo(o.handle.get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        owner, nullptr, dacl, nullptr) != ERROR_SUCCESS)
    ::SetSecurityInfo(o.handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, dacl, nullptr);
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
    case kDiagnoseControl:
      std::thread([] { g_hooks.diagnose(); }).detach();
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
  const ServiceFolderState folder = ServiceFolder();
  if (!folder.path.empty()) StartServiceLog(folder.path);
  if (!folder.note.empty()) base::LogLine(folder.note);
  Configure();
  if (std::string problems = folder.path.empty() ? std::string() : CheckAccess(folder.path); !problems.empty())
    base::LogLine("access rules let others than SYSTEM and Administrators change:", problems);
  g_hooks.serve(folder.path);
  // Listening failed: a failure, so the recovery actions start it again.
  base::LogLine("service ends: it could not listen");
  base::FlushOutputFor(std::chrono::seconds(2));
  Report(SERVICE_STOPPED, 1);
}

}  // namespace

ServiceFolderState ServiceFolder() {
  std::wstring base = EnvironmentValue(L"ProgramData");
  if (base.empty()) base = EnvironmentValue(L"ALLUSERSPROFILE");
  if (base.empty()) base = L"C:\\ProgramData";
  const std::wstring folder = base + L"\\Pellomar";
  SecurityDescriptor sd;
  const bool haveSd = FromSddl(agent::kFolderSddl, sd);
  // The owner and the rules given at creation: there is no moment when the
  // folder is anyone else's.
  SECURITY_ATTRIBUTES sa{sizeof sa, haveSd ? sd.sd : nullptr, FALSE};
  const std::string self = start::SelfSid();
  ServiceFolderState out;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::CreateDirectoryW(folder.c_str(), &sa)) {
      out.path = folder;
      return out;
    }
    if (const DWORD err = ::GetLastError(); err != ERROR_ALREADY_EXISTS) {
      out.note = "service folder " + Utf8(folder) + " could not be made: " + ErrorText(err);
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
      ApplyFolderRules(folder, sd);
      out.path = folder;
      return out;
    }
    const std::string why = found ? start::RefusalText(refusal, found.facts)
                                  : "cannot be read (" + ErrorText(found.error) + ")";
    found.handle.reset();
    const std::wstring aside = start::SetAside(folder);
    if (!out.note.empty()) out.note += "; then ";
    else out.note = std::string(start::kFolderRefusedLine) + " ";
    out.note += Utf8(folder) + " " + why;
    if (aside.empty()) {
      out.note += "; it could not be moved aside: the service runs without its log and state file";
      return out;
    }
    out.note += "; moved aside to " + Utf8(aside) + ", a new folder made";
  }
  out.note += "; the new folder was refused too: the service runs without its log and state file";
  return out;
}

void StartServiceLog(const std::wstring& folder) {
  // The log and its files are never destroyed: the writer thread may write
  // while the process ends. The writer's sink runs on that one thread, so the
  // service's lines and its agents' (queued by their pipes' readers) reach
  // the file whole and in the order they were queued.
  start::RotatingLog* log = new start::RotatingLog(*start::FolderLogFiles(folder).release());
  base::SetOutputSink([log](base::Stream, std::string_view bytes) { log->Write(bytes); });
}

int RunService(ServiceHooks hooks) {
  g_hooks = std::move(hooks);
  wchar_t name[] = L"Pellomar";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    const DWORD err = ::GetLastError();
    base::LogLine("--service: not started by the Service Control Manager:", ErrorText(err));
    base::FlushOutputFor(std::chrono::seconds(2));  // the process ends when this returns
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
