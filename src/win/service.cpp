// The Windows service's life under the Service Control Manager: its
// registration, its control handler and the status it reports.
#include "win/service.h"

#include <chrono>
#include <thread>

#include "base/output.h"
#include "win/access_rules.h"
#include "win/service_config.h"
#include "win/service_folder.h"
#include "win/service_log.h"
#include "winbase/error.h"
#include "winbase/text.h"

namespace win {

namespace {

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
  // It fails only for a handle or a state the SCM does not know, neither of
  // which this code makes; the service runs on either way, so it is not read.
  (void)::SetServiceStatus(g_status, &s);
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
  // Without a handle no status can be reported: the SCM counts the start as
  // failed and ends the process, before any log exists to say so.
  if (!g_status) return;
  Report(SERVICE_START_PENDING, NO_ERROR, 5000);
  // Running first: an installer that started the service waits for this
  // report and holds the Service Control Manager meanwhile.
  Report(SERVICE_RUNNING);
  const ServiceFolderState folder = ServiceFolder();
  if (!folder.path.empty()) StartServiceLog(folder.path);
  if (!folder.note.empty()) base::LogLine(folder.note);
  for (const checker::Error& failed : ConfigureService()) base::LogLine("service settings not made:", failed.text);
  if (std::string problems = folder.path.empty() ? std::string() : CheckAccess(folder.path); !problems.empty())
    base::LogLine("access rules let others than SYSTEM and Administrators change:", problems);
  g_hooks.serve(folder.path);
  // Listening failed: a failure, so the recovery actions start it again.
  base::LogLine("service ends: it could not listen");
  base::FlushOutputFor(std::chrono::seconds(2));
  Report(SERVICE_STOPPED, 1);
}

}  // namespace

int RunService(ServiceHooks hooks) {
  g_hooks = std::move(hooks);
  wchar_t name[] = L"Pellomar";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    const DWORD err = ::GetLastError();
    base::LogLine("--service: not started by the Service Control Manager:", winbase::ErrorText(err));
    base::FlushOutputFor(std::chrono::seconds(2));  // the process ends when this returns
    return 1;
  }
  return 0;
}

}  // namespace win
