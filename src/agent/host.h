#pragma once
// The service's side of the session agents. As the Windows service the
// program runs in session 0, where the candidate's taskbar, keyboard and
// remote-session metric cannot be reached; what must happen in a caller's
// session is done there by that session's agent: pellomar.exe started in the
// session with the service's own token moved into it (so the session's user
// can neither end, suspend nor inject into it), spoken to over pipes only it
// inherited.
//
// Host is the Desk of the service: enter locks through the agent of the
// caller's session, exit unlocks through it, and while a lock is in force
// that agent is checked every kCheckPeriod: it must answer from the thread
// that serves its keyboard hook, with the hook installed. An agent of the
// locked session that ended or stopped answering, however it is noticed, is
// replaced through one path that counts the replacement and sends the new
// agent the lock; the fourth failure within a minute loses the lock, and
// every waiting enter answers as after the unlock gesture. A request from
// another session gets that session's own agent and never touches the lock's.
//
// While a lock is in force the Ctrl+Alt+Del screen's policies are set for the
// locked session (PolicyJournal); every end of the lock puts them back, and a
// start puts back what an earlier run left set.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/caller.h"
#include "agent/policies.h"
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
  // Hands one line (the line feed added) to the agent without waiting on
  // it: the write happens on a thread of its own, so an agent that stops
  // reading never holds up the caller. False when the pipe is broken or the
  // agent has not taken the lines handed to it before.
  virtual bool Send(std::string_view line) = 0;
  // Waits for the agent's next line (without its line feed); nothing once
  // the agent's end of the pipe is closed.
  virtual std::optional<std::string> Receive() = 0;
  virtual bool Ended() = 0;
  // Ends the process; does not wait for it.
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
  // pellomar.exe in agent mode in the session, on its interactive desktop.
  virtual Started StartAgent(std::uint32_t session) = 0;
  virtual Supervisor::Clock::time_point Now() = 0;
  // The lock's state file (%ProgramData%\Pellomar).
  virtual exam::StateStore& State() = 0;
};

// The log lines of the agents and the lock.
inline constexpr const char* kAgentReplacedLine = "exam lock agent replaced:";
inline constexpr const char* kLockLostLine = "exam lock lost:";
inline constexpr const char* kAgentNotStartedLine = "session agent not started:";
inline constexpr const char* kNoSessionLine = "exam lock: no session to lock for this caller:";
inline constexpr const char* kOtherSessionEnterLine = "exam lock: enter refused: session";
inline constexpr const char* kOtherSessionExitLine = "exam exit ignored: the lock is in session";
inline constexpr const char* kCallerRefusedLine = "caller's session not found:";
inline constexpr const char* kRestoreFailedLine = "taskbars of an earlier exam lock not shown: no agent in session";

class Host final : public exam::Desk {
 public:
  Host(Platform& platform, PolicyRegistry& policies)
      : platform_(platform), journal_(policies, record_.journal, [this] { return SaveRecordLocked(); }) {}
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::optional<std::string> TaskBar(const exam::Caller& caller, std::string_view act) override;
  // Enter: locks the caller's session and waits until the lock ends. Answers
  // at once (no lock) when the caller's session is not found, another
  // session holds the lock, no agent can be started, or the service stops.
  void Lock(const exam::Caller& caller) override;
  // Exit: ends the lock when the caller is in the locked session (logged and
  // ignored from any other), and shows the caller's taskbars.
  void Unlock(const exam::Caller& caller) override;
  bool Locked() override;
  // The administrator's unlock (service control 128): ends any lock.
  void AdminUnlock();

  // The remote-session probe for the caller: a caller in a remote session is
  // remote at once; else the agent of its session runs the probe there.
  checker::Verdict RemoteSession(const exam::Caller& caller);
  // The session whose programs a forced close may end for this caller;
  // nothing when there is none.
  std::optional<std::uint32_t> CloseSession(const exam::Caller& caller);

  // One step of the supervision.
  void Tick();
  // Runs Tick every kCheckPeriod on a thread of its own until Shutdown.
  void StartSupervision();
  // At start: shows the taskbars that a lock of an earlier run left hidden
  // and puts back the policies it left set. When no agent can be started
  // yet, Tick tries again for kRestoreTime; a policy whose user's hive is not
  // loaded yet is put back by the first check after it is (every
  // kPolicyRetry, while no lock is in force).
  void RestoreLeftBehind();
  static constexpr std::chrono::seconds kPolicyRetry{2};
  // The journal's entries not put back yet, one line each, for the diagnosis.
  std::string PolicyJournalText();
  static constexpr std::chrono::seconds kRestoreTime{30};
  // The service stops: every lock ends (each waiting enter answers), the
  // taskbars are shown, the agents end.
  void Shutdown();
  // Enters, exits and stops wait at most this long for an agent's answer.
  static constexpr std::chrono::milliseconds kAnswerWait{3000};

 private:
  using Clock = Supervisor::Clock;
  struct Agent {
    std::shared_ptr<AgentProcess> process;
    // The last answer that counts (see Taken), or the start or lock request.
    Clock::time_point lastAnswer;
    // The epoch of the lock it was sent; 0 for none.
    std::uint64_t lockEpoch = 0;
    // Answered from its hook thread since it was sent the lock.
    bool hookSeen = false;
  };
  using Guard = std::unique_lock<std::mutex>;

  CallerSession Find(const exam::Caller& caller);
  // The agent of the session, started when there is none or it ended. For
  // the locked session this is a replacement (ReplaceLocked). Null when none
  // can be started (logged).
  std::shared_ptr<AgentProcess> EnsureAgentLocked(Guard& guard, std::uint32_t session);
  std::shared_ptr<AgentProcess> StartLocked(std::uint32_t session);
  void DropAgentLocked(std::uint32_t session);
  // The one path by which the locked session's agent is replaced: counted,
  // and the new agent is sent the lock at once. The fourth failure within a
  // minute loses the lock instead. Returns the agent that holds the lock.
  std::shared_ptr<AgentProcess> ReplaceLocked(Guard& guard, const std::string& cause);
  void SendLockLocked(Agent& agent);
  bool SendLocked(const std::shared_ptr<AgentProcess>& process, const Request& request);
  // Sends a request and waits (the mutex released meanwhile) for its answer.
  std::optional<Answer> AskLocked(Guard& guard, std::uint32_t session, const Request& request);
  // The lock ends for the waiting enters (taskbars are the caller's business).
  void EndLockLocked();
  void FinishLockLocked();
  void LoseLockLocked(Guard& guard, const std::string& cause);
  void Read(std::shared_ptr<AgentProcess> process);
  // Whether an answer of the agent shows it alive: any answer of an agent
  // that holds no lock; for the lock's agent, only a ping's answer from its
  // hook thread with the hook installed and renewed within kAnswerLimit.
  bool Counts(const Agent& agent, const Answer& answer) const;
  bool TryRestoreLocked(Guard& guard);
  // Writes the lock record as it stands (removes the file when it holds
  // nothing); false when it could not be written.
  bool SaveRecordLocked();
  Agent* AgentOf(std::uint32_t session);
  Agent* AgentOf(const std::shared_ptr<AgentProcess>& process);

  Platform& platform_;
  // The state file's content: the lock in force and the policies' journal.
  exam::LockRecord record_;
  PolicyJournal journal_;
  Clock::time_point nextPolicyTry_{};
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint32_t, Agent> agents_;  // by session
  std::vector<std::thread> readers_;       // one per agent started, each until its pipe closes
  std::uint64_t nextId_ = 1;
  struct Pending {
    std::shared_ptr<AgentProcess> process;
    std::optional<Answer> answer;
  };
  std::map<std::uint64_t, Pending> pending_;

  bool locked_ = false;
  std::uint32_t lockSession_ = 0;
  // Every lock request sent to an agent has a new epoch; only the news that
  // the lock of the newest epoch ended (from the lock's agent) ends the lock.
  std::uint64_t lockEpoch_ = 0;
  // Counts the ends of locks: a waiting enter answers when it changes.
  std::uint64_t lockEnds_ = 0;
  Supervisor supervisor_;
  bool stopping_ = false;
  std::condition_variable stopCv_;
  bool supervising_ = false;

  std::optional<Clock::time_point> restoreUntil_;
  Clock::time_point nextRestoreTry_{};
  std::uint32_t restoreSession_ = exam::kNoSession;
};

}  // namespace agent
