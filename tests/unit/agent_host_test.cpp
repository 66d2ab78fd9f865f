// The service's side of the session agents, against the real agent loop
// (ServeAgent with its LocalDesk) over in-memory pipes, on a fake clock: the
// lock in the caller's session, the supervision of the hook thread, the one
// counted replacement path however a death is noticed, another session's
// requests, stale and malformed news, and the taskbars a lock left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/host.h"
#include "agent/protocol.h"
#include "agent/session_agent.h"
#include "agent_fake.h"
#include "checker_fake.h"
#include "exam_fake.h"
#include "support/output_capture.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using Clock = Supervisor::Clock;

// Waits (really) until the condition holds, at most 5 s.
bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// One direction of an anonymous pipe.
class Pipe {
 public:
  bool Put(std::string line) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    lines_.push_back(std::move(line));
    cv_.notify_all();
    return true;
  }
  std::optional<std::string> Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !lines_.empty() || closed_; });
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

// The exam system of one agent, whose hook thread can be stalled (as when
// only that thread is suspended): its message wait then neither returns nor
// runs anything until it is let go.
class AgentExamSystem final : public examtest::FakeSystem {
 public:
  WaitResult WaitMessage(std::chrono::milliseconds timeout) override {
    const std::uint32_t tid = CurrentThreadId();
    {
      std::unique_lock lock(stallMu_);
      waiter_ = tid;
      stallCv_.wait(lock, [&] { return !stalled_; });
    }
    return FakeSystem::WaitMessage(timeout);
  }
  // The thread that waited last: the one serving the hook.
  std::uint32_t Waiter() {
    std::lock_guard lock(stallMu_);
    return waiter_;
  }
  void Stall(bool on) {
    std::lock_guard lock(stallMu_);
    stalled_ = on;
    stallCv_.notify_all();
  }

 private:
  std::mutex stallMu_;
  std::condition_variable stallCv_;
  bool stalled_ = false;
  std::uint32_t waiter_ = 0;
};

// pellomar.exe --agent in one session: the real agent loop on a thread,
// spoken to over two pipes. Ending it breaks both pipes, as ending the
// process does; suspending it stops everything it does.
class InMemoryAgent final : public AgentProcess {
 public:
  InMemoryAgent(std::uint32_t pid, std::uint32_t session) : session(session), pid_(pid) {
    // A local session: its remote-session probe finds the console is its own.
    checker.session = session;
    checker.keys[checker::fake::kTerminalServer]["GlassSessionId"] = {checker::kRegDword, checker::fake::Dword(session)};
    loop_ = std::thread([this] {
      Channel channel(*this);
      ServeAgent(channel, exam, checker, base::Switches{});
    });
  }
  ~InMemoryAgent() override {
    Resume();
    exam.Stall(false);
    End();
    loop_.join();
  }

  std::uint32_t Id() const override { return pid_; }
  bool Send(std::string_view line) override {
    {
      std::lock_guard lock(mu_);
      received_.emplace_back(line);
    }
    return toAgent_.Put(std::string(line));
  }
  std::optional<std::string> Receive() override { return fromAgent_.Take(); }
  bool Ended() override {
    std::lock_guard lock(mu_);
    return ended_;
  }
  void End() override {
    {
      std::lock_guard lock(mu_);
      if (!ended_) endedByHost = !dying_;
      ended_ = true;
      cv_.notify_all();
    }
    // Killed: nothing it would still say on its way out reaches the service.
    fromAgent_.Close();
    toAgent_.Close();
  }

  // What the test does to the agent.
  void Die() {
    {
      std::lock_guard lock(mu_);
      dying_ = true;
    }
    End();
  }
  void Suspend() {
    std::lock_guard lock(mu_);
    suspended_ = true;
  }
  void Resume() {
    std::lock_guard lock(mu_);
    suspended_ = false;
    cv_.notify_all();
  }
  // Writes a line as the agent (or whoever holds its answer pipe).
  void Forge(std::string line) { fromAgent_.Put(std::move(line)); }
  // The requests it was sent, pings left out, as "word[ text]".
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    std::vector<std::string> words;
    for (const std::string& l : received_) {
      const std::size_t blank = l.find(' ');
      std::string rest = l.substr(blank + 1);
      if (rest != "ping") words.push_back(rest);
    }
    return words;
  }
  // The agent holds a lock: its hook thread waits with a hook installed.
  bool Holding() {
    std::lock_guard lock(exam.mu);
    return !exam.installed.empty();
  }

  const std::uint32_t session;
  bool endedByHost = false;
  AgentExamSystem exam;
  checker::fake::FakeSystem checker;

 private:
  class Channel final : public agent::Channel {
   public:
    explicit Channel(InMemoryAgent& a) : a_(a) {}
    std::optional<std::string> Receive() override {
      a_.WaitAwake();
      std::optional<std::string> line = a_.toAgent_.Take();
      a_.WaitAwake();
      return line;
    }
    bool Send(std::string_view line) override {
      a_.WaitAwake();
      return a_.fromAgent_.Put(std::string(line));
    }

   private:
    InMemoryAgent& a_;
  };
  void WaitAwake() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !suspended_ || ended_; });
  }

  const std::uint32_t pid_;
  Pipe toAgent_, fromAgent_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> received_;
  bool ended_ = false, dying_ = false, suspended_ = false;
  std::thread loop_;
};

using examtest::MemoryStore;

// Callers by their port: 5000 the console session's (owner known), 6000 a
// remote session's, 7000 the second local user's (fast user switching), 9000
// one whose owner cannot be found.
class FakePlatform final : public Platform {
 public:
  SessionFacts CallerFacts(std::string_view, std::string_view remote) override {
    std::lock_guard lock(mu);
    SessionFacts f = facts;
    if (remote == "127.0.0.1:5000") f.ownerPid = 4000, f.ownerSession = 1;
    if (remote == "127.0.0.1:6000") f.ownerPid = 4100, f.ownerSession = 2;
    if (remote == "127.0.0.1:7000") f.ownerPid = 4200, f.ownerSession = 3;
    return f;
  }
  Started StartAgent(std::uint32_t session) override {
    std::lock_guard lock(mu);
    if (!startable) return {nullptr, "no user is logged on"};
    agents.push_back(std::make_shared<InMemoryAgent>(100 + static_cast<std::uint32_t>(agents.size()), session));
    return {agents.back(), ""};
  }
  Clock::time_point Now() override {
    std::lock_guard lock(mu);
    return now;
  }
  exam::StateStore& State() override { return store; }

  void Advance(Clock::duration d) {
    std::lock_guard lock(mu);
    now += d;
  }
  std::shared_ptr<InMemoryAgent> Agent(size_t i) {
    std::lock_guard lock(mu);
    return i < agents.size() ? agents[i] : nullptr;
  }
  std::shared_ptr<InMemoryAgent> Last() {
    std::lock_guard lock(mu);
    return agents.empty() ? nullptr : agents.back();
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return agents.size();
  }

  std::mutex mu;
  SessionFacts facts{0, std::nullopt, {{1, true, false}}, 1};
  std::vector<std::shared_ptr<InMemoryAgent>> agents;
  bool startable = true;
  Clock::time_point now{};
  MemoryStore store;
};

const exam::Caller kConsole{"127.0.0.1:50360", "127.0.0.1:5000"};
const exam::Caller kRemote{"127.0.0.1:50360", "127.0.0.1:6000"};
const exam::Caller kSecondUser{"127.0.0.1:50360", "127.0.0.1:7000"};
const exam::Caller kUnknown{"127.0.0.1:50360", "127.0.0.1:9000"};

class HostTest : public ::testing::Test {
 protected:
  // An enter on a thread of its own, waited for until the agent's hook holds.
  void Enter(const exam::Caller& caller = kConsole) {
    enter_ = std::thread([this, caller] {
      host.Lock(caller);
      std::lock_guard lock(mu_);
      answered_ = true;
    });
    ASSERT_TRUE(Eventually([&] { return host.Locked(); }));
    ASSERT_TRUE(Eventually([&] { return platform.Last() && platform.Last()->Holding(); }));
  }
  bool Answered() {
    std::lock_guard lock(mu_);
    return answered_;
  }
  // A check after the fake clock moved on, and the agents' answers to its pings taken in.
  void TickAfter(Clock::duration d) {
    platform.Advance(d);
    host.Tick();
    std::this_thread::sleep_for(30ms);
  }
  // Checks every 200 ms of fake time until the condition holds, at most `checks` times.
  bool TicksUntil(const std::function<bool()>& cond, int checks = 40) {
    for (int i = 0; i < checks; ++i) {
      if (cond()) return true;
      TickAfter(Supervisor::kCheckPeriod);
    }
    return cond();
  }
  void TearDown() override {
    host.Shutdown();
    if (enter_.joinable()) enter_.join();
  }
  bool Logged(std::string_view start) {
    auto logs = out.Logs();
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.starts_with(start); });
  }
  size_t LoggedCount(std::string_view start) {
    auto logs = out.Logs();
    return std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.starts_with(start); });
  }

  support::OutputCapture out;
  FakePlatform platform;
  agenttest::FakePolicyRegistry registry;
  Host host{platform, registry};
  std::thread enter_;
  std::mutex mu_;
  bool answered_ = false;
};

TEST_F(HostTest, EnterLocksInTheCallersSessionAndExitAnswersIt) {
  Enter();
  auto a = platform.Agent(0);
  EXPECT_EQ(a->session, 1u);
  EXPECT_EQ(a->Requests(), std::vector<std::string>{"lock 1"});
  EXPECT_EQ(exam::LeftBehind(platform.store.Read()), 1u);
  // The hook thread answers the checks: nothing is replaced.
  for (int i = 0; i < 20; ++i) TickAfter(Supervisor::kCheckPeriod);
  EXPECT_EQ(platform.Count(), 1u);
  EXPECT_FALSE(Answered());

  host.Unlock(kConsole);
  EXPECT_TRUE(Eventually([&] { return Answered(); }));
  EXPECT_EQ(a->Requests(), (std::vector<std::string>{"lock 1", "unlock"}));
  EXPECT_FALSE(a->Holding());
  EXPECT_FALSE(platform.store.Has());
  EXPECT_FALSE(host.Locked());
}

TEST_F(HostTest, OnlyTheEndOfTheOpenEpochFromTheLocksAgentEndsIt) {
  Enter();
  auto a = platform.Agent(0);
  for (const char* forged : {"0 ended 2", "0 ended 0", "0 ended -1", "0 ended 18446744073709551617", "0 ended 1x",
                             "0 ended", "7 ended 1"})
    a->Forge(forged);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(host.Locked());
  EXPECT_FALSE(Answered());
  // An idle agent of another session cannot end it either.
  EXPECT_EQ(host.TaskBar(kSecondUser, "hide"), std::nullopt);
  auto other = platform.Last();
  ASSERT_NE(other, a);
  other->Forge("0 ended 1");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(host.Locked());
  // The lock ends in the lock's agent (its hook thread's wait ends, as after the gesture).
  a->exam.FailWait(a->exam.Waiter());
  EXPECT_TRUE(Eventually([&] { return Answered(); }));
  EXPECT_FALSE(host.Locked());
  EXPECT_FALSE(platform.store.Has());
}

// The candidate's moves against the agent, each with what the exam client
// sees: the enter stays open only while the keyboard is held.
TEST_F(HostTest, EndTheAgentThenAskAtOnce_AReplacementHoldsTheLockAndIsCounted) {
  const std::function<void()> asks[] = {
      [&] { (void)host.TaskBar(kConsole, "hide"); },
      [&] { (void)host.RemoteSession(kConsole); },
      [&] { host.Lock(kConsole); },  // a second enter joins the lock and waits: run below on a thread
  };
  Enter();
  for (int i = 0; i < 2; ++i) {
    platform.Last()->Die();
    asks[i]();  // before any check
    auto now = platform.Last();
    ASSERT_EQ(platform.Count(), static_cast<size_t>(i + 2));
    EXPECT_TRUE(Eventually([&] { return now->Holding(); })) << "move " << i;
    EXPECT_EQ(now->Requests().front(), "lock " + std::to_string(i + 2));
    EXPECT_EQ(LoggedCount(kAgentReplacedLine), static_cast<size_t>(i + 1));
  }
  EXPECT_TRUE(host.Locked());
  EXPECT_FALSE(Answered());
  // The third death within the minute is still replaced; the fourth loses
  // the lock: counted however it was noticed.
  platform.Last()->Die();
  TickAfter(Supervisor::kCheckPeriod);
  EXPECT_EQ(LoggedCount(kAgentReplacedLine), 3u);
  platform.Last()->Die();
  (void)host.TaskBar(kConsole, "hide");
  EXPECT_TRUE(Eventually([&] { return Answered(); }));
  EXPECT_TRUE(Logged(kLockLostLine));
  EXPECT_FALSE(host.Locked());
  EXPECT_FALSE(platform.Last()->Holding());
}

TEST_F(HostTest, ASuspendedAgentOrHookThreadIsReplaced) {
  Enter();
  // Only the hook thread stalls (once the answer it is woken for is out):
  // the agent's main loop still reads and answers, but nothing answers the
  // checks any more.
  platform.Agent(0)->exam.Stall(true);
  TickAfter(Supervisor::kCheckPeriod);
  TickAfter(1400ms);
  EXPECT_EQ(platform.Count(), 1u) << "1.4 s without an answer is still fine";
  ASSERT_TRUE(TicksUntil([&] { return platform.Count() == 2; }, 3));
  EXPECT_TRUE(platform.Agent(0)->endedByHost);
  EXPECT_TRUE(Logged(std::string(kAgentReplacedLine) + " process 100 did not answer for 1.5 s; process 101 holds the lock"));
  ASSERT_TRUE(Eventually([&] { return platform.Agent(1)->Holding(); }));

  // The whole agent suspended, with pongs written by someone else through
  // its answer pipe: a pong that is no hook thread's answer does not count.
  TickAfter(Supervisor::kCheckPeriod);
  platform.Agent(1)->Suspend();
  for (int i = 0; i < 10; ++i) {
    platform.Agent(1)->Forge(Encode(1000 + i, Answer{Pong{}}));
    TickAfter(Supervisor::kCheckPeriod);
  }
  EXPECT_EQ(platform.Count(), 3u);
  EXPECT_TRUE(host.Locked());
  EXPECT_FALSE(Answered());
}

TEST_F(HostTest, AHookWindowsDroppedAndNeverRenewedFailsTheAgent) {
  Enter();
  auto a = platform.Agent(0);
  TickAfter(Supervisor::kCheckPeriod);
  // Windows removed the hook and no new one can be installed.
  {
    std::lock_guard lock(a->exam.mu);
    a->exam.hookFails = true;
    a->exam.installed.clear();
  }
  // Renewals (once a second, in real time) fail; the answers say so.
  std::this_thread::sleep_for(1600ms);
  ASSERT_TRUE(TicksUntil([&] { return platform.Count() == 2; }, 12));
  EXPECT_TRUE(Logged(kAgentReplacedLine));
}

TEST_F(HostTest, AnotherSessionsRequestsLeaveTheLockAlone) {
  platform.facts.sessions = {{1, true, false}, {3, true, false}};
  Enter();
  auto locked = platform.Agent(0);
  // Another local user (fast user switching) asks for its taskbar and the probe.
  EXPECT_EQ(host.TaskBar(kSecondUser, "hide"), std::nullopt);
  EXPECT_FALSE(host.RemoteSession(kSecondUser).value);
  ASSERT_EQ(platform.Count(), 2u);
  EXPECT_EQ(platform.Agent(1)->session, 3u);
  EXPECT_FALSE(locked->Ended());
  EXPECT_TRUE(locked->Holding());
  // Its enter is refused at once, its exit changes nothing.
  host.Lock(kSecondUser);
  EXPECT_TRUE(Logged(kOtherSessionEnterLine));
  host.Unlock(kSecondUser);
  EXPECT_TRUE(Logged(kOtherSessionExitLine));
  // A caller whose owner is unknown is refused while another session exists.
  host.Unlock(kUnknown);
  EXPECT_TRUE(Logged(kCallerRefusedLine));
  for (int i = 0; i < 10; ++i) TickAfter(Supervisor::kCheckPeriod);
  EXPECT_TRUE(host.Locked());
  EXPECT_TRUE(locked->Holding());
  EXPECT_FALSE(Answered());
  EXPECT_EQ(platform.Count(), 2u);
  // The administrator's unlock ends it.
  host.AdminUnlock();
  EXPECT_TRUE(Eventually([&] { return Answered(); }));
  EXPECT_FALSE(locked->Holding());
}

TEST_F(HostTest, AnAgentThatCannotBeStartedIsCountedAndLosesTheLock) {
  Enter();
  platform.startable = false;
  platform.Agent(0)->Die();
  ASSERT_TRUE(TicksUntil([&] { return Answered(); }, 10));
  EXPECT_EQ(LoggedCount(kAgentNotStartedLine), 4u) << "three counted retries, then the lock is lost";
  EXPECT_TRUE(Logged(kLockLostLine));
  EXPECT_FALSE(host.Locked());
}

TEST_F(HostTest, EnterAnswersAtOnceWithoutASessionOrAnAgent) {
  platform.facts.sessions = {{1, true, false}, {2, true, true}};
  host.Lock(kUnknown);  // owner unknown while a remote session is active
  EXPECT_TRUE(Logged(kNoSessionLine));
  platform.startable = false;
  host.Lock(kConsole);
  EXPECT_TRUE(Logged(kAgentNotStartedLine));
  EXPECT_FALSE(host.Locked());
  EXPECT_FALSE(platform.store.Has());
}

TEST_F(HostTest, TheRemoteSessionProbeRunsInTheCallersSession) {
  platform.facts.sessions = {{1, true, false}, {2, true, true}};
  // A caller in a remote session is remote without asking any agent.
  EXPECT_TRUE(host.RemoteSession(kRemote).value);
  EXPECT_EQ(platform.Count(), 0u);
  // Owner unknown while a remote session is active: the safe answer.
  EXPECT_TRUE(host.RemoteSession(kUnknown).value);
  checker::Verdict v = host.RemoteSession(kConsole);
  EXPECT_FALSE(v.value);
  EXPECT_FALSE(v.error);
  ASSERT_EQ(platform.Count(), 1u);
  EXPECT_EQ(platform.Agent(0)->Requests(), std::vector<std::string>{"rdp"});
  platform.Agent(0)->checker.metric = 1;  // the agent's own probe finds a remote session
  EXPECT_TRUE(host.RemoteSession(kConsole).value);
  // No agent can be started: the check fails closed.
  platform.Agent(0)->Die();
  platform.startable = false;
  v = host.RemoteSession(kConsole);
  EXPECT_TRUE(v.value);
  EXPECT_TRUE(v.error);
}

TEST_F(HostTest, AnIdleAgentThatEndsIsStartedAgainWhenNeeded) {
  EXPECT_EQ(host.TaskBar(kConsole, "hide"), std::nullopt);
  platform.Agent(0)->Die();
  TickAfter(Supervisor::kCheckPeriod);
  EXPECT_EQ(platform.Count(), 1u);
  EXPECT_EQ(host.TaskBar(kConsole, "show"), std::nullopt);
  EXPECT_EQ(platform.Count(), 2u);
  EXPECT_EQ(platform.Agent(1)->Requests(), std::vector<std::string>{"taskbar show"});
  EXPECT_FALSE(Logged(kAgentReplacedLine));
}

TEST_F(HostTest, AStartShowsTheTaskbarsAnEarlierLockLeftHidden) {
  platform.store.Write(exam::LockRecordText(1));
  platform.startable = false;  // nobody logged on yet
  host.RestoreLeftBehind();
  EXPECT_TRUE(platform.store.Has());
  platform.startable = true;
  TickAfter(3s);
  ASSERT_EQ(platform.Count(), 1u);
  EXPECT_EQ(platform.Agent(0)->Requests(), std::vector<std::string>{"unlock"});
  EXPECT_FALSE(platform.store.Has());
  EXPECT_TRUE(Logged(exam::kRestoredLine));
}

TEST_F(HostTest, AStopEndsTheLockAndAnswersTheEnter) {
  Enter();
  host.Shutdown();
  EXPECT_TRUE(Eventually([&] { return Answered(); }));
  EXPECT_EQ(platform.Agent(0)->Requests(), (std::vector<std::string>{"lock 1", "unlock"}));
  EXPECT_TRUE(platform.Agent(0)->endedByHost);
  EXPECT_FALSE(platform.store.Has());
}

// The policies follow the lock: set with it, back as they were at every end,
// and back after a crash once the user's hive is there.
TEST_F(HostTest, ThePoliciesLastAsLongAsTheLock) {
  const std::string user = registry.users[1];
  registry.Put(user, "DisableTaskMgr", agenttest::Dword(0));
  struct End {
    const char* name;
    std::function<void()> end;
  } ends[] = {
      {"exit", [&] { host.Unlock(kConsole); }},
      {"gesture", [&] { platform.Last()->exam.FailWait(platform.Last()->exam.Waiter()); }},
      {"administrator's unlock", [&] { host.AdminUnlock(); }},
      {"lock lost", [&] {
         platform.startable = false;
         platform.Last()->Die();
         TicksUntil([&] { return Answered(); }, 10);
         platform.startable = true;
       }},
  };
  for (const End& e : ends) {
    Enter();
    EXPECT_EQ(registry.Value(user, "DisableTaskMgr"), PolicyOn()) << e.name;
    EXPECT_EQ(registry.Value("", "HideFastUserSwitching"), PolicyOn()) << e.name;
    EXPECT_EQ(exam::ParseLockRecord(platform.store.Read()).journal.size(), 5u) << e.name;
    e.end();
    ASSERT_TRUE(Eventually([&] { return Answered(); })) << e.name;
    enter_.join();
    answered_ = false;
    EXPECT_EQ(registry.Value(user, "DisableTaskMgr"), agenttest::Dword(0)) << e.name;
    EXPECT_FALSE(registry.Value(user, "NoLogoff").present) << e.name;
    EXPECT_FALSE(registry.Value("", "HideFastUserSwitching").present) << e.name;
    EXPECT_FALSE(platform.store.Has()) << e.name;
  }
  Enter();
  host.Shutdown();  // a stop, an upgrade, an uninstall
  EXPECT_EQ(registry.Value(user, "DisableTaskMgr"), agenttest::Dword(0));
  EXPECT_FALSE(registry.Value(user, "DisableLockWorkstation").present);
  EXPECT_FALSE(platform.store.Has());
}

TEST_F(HostTest, AStartPutsBackThePoliciesACrashLeftOnceTheHiveIsLoaded) {
  const std::string user = registry.users[1];
  exam::LockRecord left{1u, {{user, "DisableTaskMgr", agenttest::Dword(0)}, {user, "NoLogoff", {}},
                             {"", "HideFastUserSwitching", {}}}};
  platform.store.Write(exam::LockRecordText(left));
  registry.Put(user, "DisableTaskMgr", PolicyOn());
  registry.Put(user, "NoLogoff", PolicyOn());
  registry.Put("", "HideFastUserSwitching", PolicyOn());
  registry.unloaded.insert(user);  // the machine restarted; nobody signed in yet
  platform.startable = false;
  host.RestoreLeftBehind();
  EXPECT_FALSE(registry.Value("", "HideFastUserSwitching").present);  // the machine's at once
  EXPECT_EQ(exam::ParseLockRecord(platform.store.Read()).journal.size(), 2u);
  EXPECT_NE(host.PolicyJournalText().find("DisableTaskMgr for user " + user + ": back to REG_DWORD 0"),
            std::string::npos);
  TickAfter(Host::kRestoreTime + 1s);  // the taskbars gave up; the policies wait on
  EXPECT_EQ(registry.Value(user, "NoLogoff"), PolicyOn());
  EXPECT_TRUE(platform.store.Has());

  registry.unloaded.clear();  // the candidate signs in
  TickAfter(Host::kPolicyRetry);
  EXPECT_EQ(registry.Value(user, "DisableTaskMgr"), agenttest::Dword(0));
  EXPECT_FALSE(registry.Value(user, "NoLogoff").present);
  EXPECT_FALSE(platform.store.Has());
  EXPECT_EQ(host.PolicyJournalText(), "exam policies left to restore: none\n");
}

}  // namespace
}  // namespace agent
