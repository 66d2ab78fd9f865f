#pragma once
// agent::Platform over the Windows API, for the service's agent::Host.
#include <memory>
#include <string>
#include <string_view>

#include "agent/host.h"

namespace win {

// The caller's session (win/caller_lookup.h), the agents started in sessions
// with the service's mode (win/agent_process.h), the clock, and the lock's
// state file in the service's folder (win/state_file.h; none when the folder
// is empty).
std::unique_ptr<agent::Platform> MakeAgentPlatform(const std::wstring& folder, std::string_view mode);

}  // namespace win
