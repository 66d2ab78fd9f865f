#pragma once
// pellomar.exe as the LocalSystem Windows service "Pellomar": its life under
// the Service Control Manager.
#include <windows.h>

#include <functional>
#include <string>

namespace win {

inline constexpr const wchar_t* kServiceName = L"Pellomar";

// The service's life: `serve` runs on the service's thread once the Service
// Control Manager started the process and the service folder (made or made
// sure of, win/service_folder.h) holds the running log; it gets the folder
// (empty when there is none) and returns only when listening fails. `stop`
// runs on a stop or shutdown request, after which the process ends; `unlock`
// runs on the administrator's control 128 (`sc control Pellomar 128`),
// `diagnose` on the administrator's control 129 (sent by `pellomar.exe
// --diagnose`), each on a thread of its own. A process the SCM did not start
// touches neither the folder nor the log.
struct ServiceHooks {
  std::function<void(const std::wstring& folder)> serve;
  std::function<void()> stop;
  std::function<void()> unlock;
  std::function<void()> diagnose;
};
inline constexpr DWORD kUnlockControl = 128;
inline constexpr DWORD kDiagnoseControl = 129;
// Returns the exit status; a program not started by the SCM gets 1 and a
// line on standard error.
int RunService(ServiceHooks hooks);

}  // namespace win
