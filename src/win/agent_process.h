#pragma once
// The session agent's process: started by the service in a session, and its
// side of the pipes once running.
#include <cstdint>
#include <memory>
#include <string_view>

#include "agent/host.h"
#include "agent/session_agent.h"

namespace win {

// pellomar.exe --agent in the session, as SYSTEM, on the session's desktop
// (winsta0\default, or HKLM\Software\Pellomar AgentDesktop), with the
// session user's environment and the service's mode ("debug", "release",
// "test"): its requests on its standard input, its answers on an inherited
// pipe, its output into the service's log (win/service_log.h). The failure
// names the call that failed and the system's text.
agent::Started StartAgentProcess(std::uint32_t session, std::string_view mode);

// The agent's side of its pipes; the number is the inherited handle of its
// answers. Null when the number is no number.
std::unique_ptr<agent::Channel> MakeAgentChannel(std::string_view answersHandle);

}  // namespace win
