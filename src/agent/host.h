#pragma once
// The service's side of the session agent. As the Windows service the
// program runs in session 0, where the candidate's taskbar, keyboard and
// remote-session metric cannot be reached; what must happen in the caller's
// session is done there by an agent: pellomar.exe started in that session
// with its user's token, spoken to over pipes only it inherited.
//
// Host is the Desk of the service: enter locks through the agent, exit
// unlocks through it, and while a lock is in force the agent is checked every
// kCheckPeriod. An agent that ended or stopped answering is ended and
// replaced, and the new one restores the lock; the fourth failure within a
// minute loses the lock, and every waiting enter answers as after the unlock
// gesture.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/caller.h"
#include "agent/protocol.h"
#include "agent/supervisor.h"
#include "checker/checks.h"
#include "exam/desk.h"
#include "exam/lock_record.h"

namespace agent {

// One agent process as the service holds it.
class AgentProcess {
 public:
  virtual ~AgentProcess() = default;
  virtual std::uint32_t Id() const = 0;
  // Writes one line (the line feed added); false when the pipe is broken.
  virtual bool Send(std::string_view line) = 0;
  // Waits for the agent's next line (without its line feed); nothing once
  // the agent's end of the pipe is closed.
  virtual std::optional<std::string> Receive() = 0;
  virtual bool Ended() = 0;
  // Ends the process and waits for it briefly.
  virtual void End() = 0;
};

struct Started {
  std::shared_ptr<AgentProcess> process;  // null when it could not be started
  std::string error;
};

// What the host needs of the operating system.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual SessionFacts CallerFacts(std::string_view localEndpoint, std::string_view remoteEndpoint) = 0;
  // pellomar.exe in agent mode in the session, on winsta0\default, with the
  // session user's token.
  virtual Started StartAgent(std::uint32_t session) = 0;
  virtual Supervisor::Clock::time_point Now() = 0;
  // The lock's state file (%ProgramData%\Pellomar).
  virtual exam::StateStore& State() = 0;
};

// The log lines of the supervision.
inline constexpr const char* kAgentReplacedLine = "exam lock agent replaced:";
inline constexpr const char* kLockLostLine = "exam lock lost:";
inline constexpr const char* kAgentNotStartedLine = "session agent not started:";

class Host final : public exam::Desk {
 public:
  explicit Host(Platform& platform) : platform_(platform) {}
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::optional<std::string> TaskBar(const exam::Caller& caller, std::string_view act) override;
  void Lock(const exam::Caller& caller) override;
  void Unlock(const exam::Caller& caller) override;
  bool Locked() override;

  // The remote-session probe for the caller: a caller in a remote session is
  // remote at once; else the agent of its session runs the probe there.
  checker::Verdict RemoteSession(const exam::Caller& caller);
  // The session whose programs a forced close may end for this caller;
  // nothing when there is none (a remote caller whose session is unknown).
  std::optional<std::uint32_t> CloseSession(const exam::Caller& caller);

  // One step of the supervision; the service's supervision thread calls it
  // every kCheckPeriod.
  void Tick();
  // At start: shows the taskbars that a lock of an earlier run left hidden.
  // When no agent can be started yet, Tick tries again for kRestoreTime.
  void RestoreLeftBehind();
  static constexpr std::chrono::seconds kRestoreTime{30};
  // The service stops: every lock ends (each waiting enter answers), the
  // taskbars are shown, the agent ends.
  void Shutdown();
  // Enters and stops wait at most this long for the agent's answer.
  static constexpr std::chrono::milliseconds kAnswerWait{3000};

 private:
  struct Agent {
    std::shared_ptr<AgentProcess> process;
    std::uint32_t session = 0;
    Supervisor::Clock::time_point lastAnswer;
  };
  using Lock_ = std::unique_lock<std::mutex>;

  CallerSession Find(const exam::Caller& caller);
  // The agent of the session, started when there is none (or one of another
  // session, which is ended); null when it cannot be started (logged).
  std::shared_ptr<AgentProcess> EnsureAgentLocked(std::uint32_t session);
  std::shared_ptr<AgentProcess> StartLocked(std::uint32_t session);
  void DropAgentLocked();
  // Sends a request and waits (the lock released meanwhile) for its answer.
  std::optional<Message> AskLocked(Lock_& lock, const std::shared_ptr<AgentProcess>& process, std::string_view word,
                                   std::string_view text = {});
  void SendLocked(const std::shared_ptr<AgentProcess>& process, std::string_view word, std::string_view text = {});
  // The lock ends for the waiting enters (taskbars are the caller's business).
  void EndLockLocked();
  void FinishLockLocked();
  void Read(std::shared_ptr<AgentProcess> process);
  bool TryRestoreLocked(Lock_& lock);

  Platform& platform_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Agent> agent_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::optional<Message>> pending_;

  bool locked_ = false;
  std::uint32_t lockSession_ = 0;
  // Every lock request sent to an agent has a new epoch; an agent's news
  // that a lock ended counts only for an epoch after the last unlock.
  std::uint64_t lockEpoch_ = 0;
  std::uint64_t unlockedEpoch_ = 0;
  // Counts the ends of locks: a waiting enter answers when it changes.
  std::uint64_t lockEnds_ = 0;
  Supervisor supervisor_;
  bool stopping_ = false;

  std::optional<Supervisor::Clock::time_point> restoreUntil_;
  Supervisor::Clock::time_point nextRestoreTry_{};
  std::uint32_t restoreSession_ = exam::kNoSession;
};

}  // namespace agent
