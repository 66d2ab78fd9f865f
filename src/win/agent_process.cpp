// The session agent's process: its token, desktop, environment and pipes, its
// start by winbase::StartChild, the service's hold of it, and the agent's own
// side of the pipes.
#include "win/agent_process.h"

#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/ascii.h"
#include "base/switches.h"
#include "win/registry.h"
#include "win/service_log.h"
#include "winbase/child_process.h"
#include "winbase/error.h"
#include "winbase/folders.h"
#include "winbase/handles.h"
#include "winbase/pipes.h"
#include "winbase/text.h"

namespace win {

namespace {

// The interactive desktop of a session: winsta0\default, unless the
// machine's HKLM\Software\Pellomar value AgentDesktop (REG_SZ, written only
// by administrators) names another: a shell that runs on a desktop of
// another name, as Wine's test desktop "shell" does. A value longer than 126
// UTF-16 units (with its terminator, 127) is not taken.
std::string AgentDesktop() {
  constexpr std::size_t kMostBytes = 127 * sizeof(wchar_t);
  const std::optional<base::MachineValue> value = ReadMachineValue("AgentDesktop");
  if (value && value->type == REG_SZ && value->data.size() >= 2 * sizeof(wchar_t) &&
      value->data.size() <= kMostBytes) {
    std::wstring desktop(value->data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(desktop.data(), value->data.data(), desktop.size() * sizeof(wchar_t));
    while (!desktop.empty() && desktop.back() == L'\0') desktop.pop_back();
    if (!desktop.empty()) return winbase::Utf8(desktop);
  }
  return "winsta0\\default";
}

// An agent as the service holds it. Lines to it go through a queue that a
// writer thread of its own drains, so no caller ever waits on the agent's
// reading; an agent that leaves kBacklog lines untaken counts as broken.
class WinAgentProcess final : public agent::AgentProcess {
 public:
  static constexpr std::size_t kBacklog = 64;

  WinAgentProcess(winbase::unique_handle process, DWORD pid, winbase::unique_handle toAgent, winbase::unique_handle fromAgent)
      : process_(std::move(process)), pid_(pid), toAgent_(std::move(toAgent)), fromAgent_(std::move(fromAgent)) {
    writer_ = std::thread([this] { Write(); });
  }
  ~WinAgentProcess() override {
    End();
    writer_.join();
  }

  std::uint32_t Id() const override { return pid_; }
  bool Send(std::string_view line) override {
    std::lock_guard lock(mu_);
    if (broken_ || queue_.size() >= kBacklog) return false;
    queue_.emplace_back(line);
    queue_.back() += '\n';
    cv_.notify_one();
    return true;
  }
  std::optional<std::string> Receive() override { return lines_.Next(); }
  bool Ended() override {
    {
      std::lock_guard lock(mu_);
      if (broken_) return true;
    }
    return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
  }
  void End() override {
    // Its pipe ends break once it is gone, which also ends a write in
    // progress. It fails only for a process already ended: nothing to do then.
    (void)::TerminateProcess(process_.get(), 1);
    std::lock_guard lock(mu_);
    broken_ = true;
    cv_.notify_one();
  }

 private:
  void Write() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return broken_ || !queue_.empty(); });
      if (broken_) return;
      const std::string bytes = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      DWORD wrote = 0;
      const bool ok = ::WriteFile(toAgent_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
                      wrote == bytes.size();
      lock.lock();
      if (!ok) broken_ = true;
    }
  }

  winbase::unique_handle process_;
  DWORD pid_;
  winbase::unique_handle toAgent_;    // written only by the writer thread
  winbase::unique_handle fromAgent_;
  winbase::PipeLines lines_{fromAgent_.get()};  // read only by the host's reader thread
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool broken_ = false;
  std::thread writer_;
};

// The agent's side of its pipes: the service's requests on standard input,
// the answers on the inherited handle named on the command line.
class WinAgentChannel final : public agent::Channel {
 public:
  // Without a standard input (GetStdHandle fails) the first read fails: the
  // agent then ends as when the service closes its pipe.
  explicit WinAgentChannel(HANDLE answers) : in_(::GetStdHandle(STD_INPUT_HANDLE)), out_(answers) {}
  std::optional<std::string> Receive() override { return in_.Next(); }
  bool Send(std::string_view line) override {
    std::string bytes(line);
    bytes += '\n';
    DWORD wrote = 0;
    return ::WriteFile(out_, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) && wrote == bytes.size();
  }

 private:
  winbase::PipeLines in_;
  HANDLE out_;  // inherited for the agent's life; never closed by it
};

}  // namespace

// The agent runs as SYSTEM: the service's own token, moved into the session
// (SetTokenInformation(TokenSessionId) needs SeTcbPrivilege, which LocalSystem
// holds). The session's user can then neither end, suspend, inject into nor
// take handles out of it. What it takes of the user is explicit: the user's
// token only proves someone is logged on there and gives the environment
// block (the user's variables over the machine's; under Wine also the
// display the desktop runs on).
agent::Started StartAgentProcess(std::uint32_t session, std::string_view mode) {
  auto failed = [](const char* what) {
    return agent::Started{nullptr, std::string(what) + ": " + winbase::ErrorText(::GetLastError())};
  };
  winbase::unique_handle userToken;
  if (!::WTSQueryUserToken(session, userToken.put())) return failed("WTSQueryUserToken");
  winbase::unique_handle own, token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, own.put()))
    return failed("OpenProcessToken");
  if (!::DuplicateTokenEx(own.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, token.put()))
    return failed("DuplicateTokenEx");
  DWORD sessionId = session;
  if (!::SetTokenInformation(token.get(), TokenSessionId, &sessionId, sizeof sessionId))
    return failed("SetTokenInformation(TokenSessionId)");
  // Without the user's block the agent gets the service's own environment.
  winbase::unique_environment_block env;
  if (!::CreateEnvironmentBlock(env.put(), userToken.get(), TRUE)) env.reset();

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  winbase::unique_handle toAgentRead, toAgentWrite, fromAgentRead, fromAgentWrite;
  if (!::CreatePipe(toAgentRead.put(), toAgentWrite.put(), &inheritable, 1 << 16) ||
      !::CreatePipe(fromAgentRead.put(), fromAgentWrite.put(), &inheritable, 1 << 16))
    return failed("CreatePipe");
  // The service's ends stay out of every child: an agent holding them would
  // never see the other end close.
  if (!::SetHandleInformation(toAgentWrite.get(), HANDLE_FLAG_INHERIT, 0) ||
      !::SetHandleInformation(fromAgentRead.get(), HANDLE_FLAG_INHERIT, 0))
    return failed("SetHandleInformation");
  // Its output goes into the service's log through a pipe of its own, each
  // line marked as the agent's.
  auto logPipe = AgentLogPipe::Open();
  if (!logPipe) return agent::Started{nullptr, logPipe.error().text};
  const HANDLE log = (*logPipe)->ChildEnd();

  const std::wstring exe = winbase::ModulePath();
  const std::wstring folder = exe.substr(0, exe.find_last_of(L"\\/"));
  const std::string answers =
      std::to_string(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(fromAgentWrite.get())));
  auto child = winbase::StartChild({.program = winbase::Utf8(exe),
                                    .args = {"--agent", answers, std::string(mode)},
                                    .token = token.get(),
                                    .desktop = AgentDesktop(),
                                    .environment = env.get(),
                                    .folder = winbase::Utf8(folder),
                                    .stdInput = toAgentRead.get(),
                                    .stdOutput = log,
                                    .stdError = log,
                                    .inherit = {fromAgentWrite.get()}});
  if (!child) return agent::Started{nullptr, child.error().text};
  (*logPipe)->Start(child->id);
  return {std::make_shared<WinAgentProcess>(std::move(child->process), child->id, std::move(toAgentWrite),
                                            std::move(fromAgentRead)),
          ""};
}

std::unique_ptr<agent::Channel> MakeAgentChannel(std::string_view answersHandle) {
  const auto value = base::ParseUnsigned<std::uintptr_t>(answersHandle);
  if (!value) return nullptr;
  return std::make_unique<WinAgentChannel>(reinterpret_cast<HANDLE>(*value));
}

}  // namespace win
