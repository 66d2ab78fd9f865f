// agent::Platform over the Windows API: the pieces of the caller lookup, the
// agent process and the state file put together.
#include "win/agent_platform.h"

#include "exam/lock_record.h"
#include "win/agent_process.h"
#include "win/caller_lookup.h"
#include "win/state_file.h"

namespace win {

namespace {

class WinAgentPlatform final : public agent::Platform {
 public:
  WinAgentPlatform(const std::wstring& folder, std::string_view mode) : state_(MakeStateStore(folder)), mode_(mode) {}

  agent::SessionFacts CallerFacts(std::string_view localEndpoint, std::string_view remoteEndpoint) override {
    return win::CallerFacts(localEndpoint, remoteEndpoint);
  }
  agent::Started StartAgent(std::uint32_t session) override { return StartAgentProcess(session, mode_); }
  agent::Supervisor::Clock::time_point Now() override { return agent::Supervisor::Clock::now(); }
  exam::StateStore& State() override { return *state_; }

 private:
  std::unique_ptr<exam::StateStore> state_;
  std::string mode_;  // the service's mode, which the agent takes
};

}  // namespace

std::unique_ptr<agent::Platform> MakeAgentPlatform(const std::wstring& folder, std::string_view mode) {
  return std::make_unique<WinAgentPlatform>(folder, mode);
}

}  // namespace win
