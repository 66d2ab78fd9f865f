#pragma once
// pellomar.exe as the LocalSystem Windows service "Pellomar": its folder and
// log, the access rules of both, and the service's life under the Service
// Control Manager. And the pieces of the session agent that main wires in.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace agent {
class Platform;
class Channel;
}  // namespace agent
namespace exam {
class StateStore;
}

namespace win {

inline constexpr const wchar_t* kServiceName = L"Pellomar";

// %ProgramData%\Pellomar made sure of at a start. Made when missing, owned by
// the Administrators with the folder's access rules (agent/access.h) from
// its creation. Found, it is judged as itself, never through a link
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

// Starts the rotating log pellomar.log in the folder: the output writer
// (base/output.h) writes the service's output, its own lines and its agents'
// (win/agent_log.h), straight into it, whole and in order. The service's
// standard handles take no part.
void StartServiceLog(const std::wstring& folder);

// The service's life: `serve` runs on the service's thread once the Service
// Control Manager started the process and the service folder (made or made
// sure of) holds the running log; it gets the folder (empty when there is
// none, see ServiceFolder) and returns only when listening fails. `stop` runs on a stop or shutdown request, after which the
// process ends; `unlock` runs on the administrator's control 128
// (`sc control Pellomar 128`), `diagnose` on the administrator's control 129
// (sent by `pellomar.exe --diagnose`), each on a thread of its own. A process
// the SCM did not start touches neither the folder nor the log.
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

// The access rules of the folder and the service, read back from the system,
// as the log line says them: empty when only SYSTEM and the Administrators
// may change them.
std::string CheckAccess(const std::wstring& folder);

// The session agent over the Windows API (agent_platform.cpp).
// The agents take the service's mode ("debug", "release", "test").
std::unique_ptr<agent::Platform> MakeAgentPlatform(const std::wstring& folder, std::string_view mode);
std::unique_ptr<exam::StateStore> MakeStateStore(const std::wstring& folder);
// The agent's channel; the number is the inherited handle of its answers.
// Null when the number is no number.
std::unique_ptr<agent::Channel> MakeAgentChannel(std::string_view answersHandle);

}  // namespace win
