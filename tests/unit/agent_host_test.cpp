// The service's side of the session agent: the supervision on a fake clock,
// replacement and the lost lock, exit and the gesture, the caller's session,
// and the taskbars a lock left behind.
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

// An agent that answers every request at once, unless it is told to keep
// silent (a suspended agent) or has ended.
class FakeAgent final : public AgentProcess {
 public:
  FakeAgent(std::uint32_t pid, std::uint32_t session) : session(session), pid_(pid) {}
  std::uint32_t Id() const override { return pid_; }
  bool Send(std::string_view line) override {
    std::lock_guard lock(mu_);
    if (ended_) return false;
    received_.emplace_back(line);
    std::optional<Message> m = ParseMessage(line);
    if (!m || silent_) return true;
    if (m->word == "ping") Push(FormatMessage(m->id, "pong"));
    else if (m->word == "rdp") Push(FormatMessage(m->id, "rdp", rdpAnswer));
    else Push(FormatMessage(m->id, "ok"));
    return true;
  }
  std::optional<std::string> Receive() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !out_.empty() || ended_; });
    if (out_.empty()) return std::nullopt;
    std::string line = out_.front();
    out_.pop_front();
    return line;
  }
  bool Ended() override {
    std::lock_guard lock(mu_);
    return ended_;
  }
  void End() override {
    std::lock_guard lock(mu_);
    ended_ = true;
    endedByHost = true;
    cv_.notify_all();
  }

  // What the test does to the agent.
  void Suspend() {
    std::lock_guard lock(mu_);
    silent_ = true;
  }
  void Die() { End(); }
  void Tell(std::string line) {
    std::lock_guard lock(mu_);
    Push(std::move(line));
  }
  // The words of the requests it got, pings left out.
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    std::vector<std::string> words;
    for (const std::string& l : received_) {
      std::optional<Message> m = ParseMessage(l);
      if (m && m->word != "ping") words.push_back(m->text.empty() ? m->word : m->word + " " + m->text);
    }
    return words;
  }

  const std::uint32_t session;
  std::string rdpAnswer = "0";
  bool endedByHost = false;

 private:
  void Push(std::string line) {
    out_.push_back(std::move(line));
    cv_.notify_all();
  }
  const std::uint32_t pid_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> out_;
  std::vector<std::string> received_;
  bool silent_ = false;
  bool ended_ = false;
};

struct MemoryStore : exam::StateStore {
  std::mutex mu;
  std::optional<std::string> content;
  std::optional<std::string> Read() override {
    std::lock_guard lock(mu);
    return content;
  }
  bool Write(std::string_view text) override {
    std::lock_guard lock(mu);
    content = std::string(text);
    return true;
  }
  void Remove() override {
    std::lock_guard lock(mu);
    content.reset();
  }
  bool Has() {
    std::lock_guard lock(mu);
    return content.has_value();
  }
};

class FakePlatform final : public Platform {
 public:
  SessionFacts CallerFacts(std::string_view, std::string_view remote) override {
    SessionFacts f = facts;
    if (remote == "127.0.0.1:6000") f.ownerPid = 4000, f.ownerSession = 2;  // a caller in the remote session 2
    return f;
  }
  Started StartAgent(std::uint32_t session) override {
    std::lock_guard lock(mu);
    if (!startable) return {nullptr, "no user is logged on"};
    agents.push_back(std::make_shared<FakeAgent>(100 + static_cast<std::uint32_t>(agents.size()), session));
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
  std::shared_ptr<FakeAgent> Agent(size_t i) {
    std::lock_guard lock(mu);
    return i < agents.size() ? agents[i] : nullptr;
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return agents.size();
  }

  std::mutex mu;
  SessionFacts facts{0, std::nullopt, {{1, true, false}}, 1};
  std::vector<std::shared_ptr<FakeAgent>> agents;
  bool startable = true;
  Clock::time_point now{};
  MemoryStore store;
};

const exam::Caller kLocal{"127.0.0.1:50360", "127.0.0.1:5000"};
const exam::Caller kRemote{"127.0.0.1:50360", "127.0.0.1:6000"};

class HostTest : public ::testing::Test {
 protected:
  // An enter on a thread of its own; `answered` once Lock returned.
  void Enter() {
    enter_ = std::thread([this] {
      host.Lock(kLocal);
      std::lock_guard lock(mu_);
      answered_ = true;
    });
    ASSERT_TRUE(Eventually([&] { return host.Locked(); }));
    ASSERT_TRUE(Eventually([&] { return platform.Agent(0) && !platform.Agent(0)->Requests().empty(); }));
  }
  bool Answered() {
    std::lock_guard lock(mu_);
    return answered_;
  }
  // A tick after the fake clock moved on, and the agent's answer to its ping taken in.
  void TickAfter(Clock::duration d) {
    platform.Advance(d);
    host.Tick();
    std::this_thread::sleep_for(20ms);
  }
  void TearDown() override {
    host.Shutdown();
    if (enter_.joinable()) enter_.join();
  }
  std::vector<std::string> Logs() { return out.Logs(); }
  bool Logged(std::string_view start) {
    auto logs = Logs();
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.starts_with(start); });
  }

  support::OutputCapture out;
  FakePlatform platform;
  Host host{platform};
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
  EXPECT_FALSE(Answered());

  host.Unlock(kLocal);
  EXPECT_TRUE(Eventually([&] { return Answered(); }));
  EXPECT_EQ(a->Requests(), (std::vector<std::string>{"lock 1", "unlock"}));
  EXPECT_FALSE(platform.store.Has());
  EXPECT_FALSE(host.Locked());
}

TEST_F(HostTest, TheGestureInTheAgentAnswersTheEnterAndAStaleOneDoesNot) {
  Enter();
  host.Unlock(kLocal);
  ASSERT_TRUE(Eventually([&] { return Answered(); }));
  enter_.join();
  answered_ = false;
  Enter();  // lock 2 on the same agent
  auto a = platform.Agent(0);
  a->Tell("0 ended 1");  // the first lock's thread ending late: no news for lock 2
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(Answered());
  EXPECT_TRUE(host.Locked());
  a->Tell("0 ended 2");
  EXPECT_TRUE(Eventually([&] { return Answered(); }));
  EXPECT_FALSE(host.Locked());
  EXPECT_FALSE(platform.store.Has());
}

TEST_F(HostTest, ASilentAgentIsReplacedAfterOneAndAHalfSeconds) {
  Enter();
  TickAfter(Supervisor::kCheckPeriod);  // answered: fine
  platform.Agent(0)->Suspend();
  TickAfter(1400ms);
  EXPECT_EQ(platform.Count(), 1u) << "1.4 s without an answer is still fine";
  TickAfter(Supervisor::kCheckPeriod);  // 1.6 s since the last answer
  ASSERT_EQ(platform.Count(), 2u);
  EXPECT_TRUE(platform.Agent(0)->endedByHost);
  EXPECT_EQ(platform.Agent(1)->session, 1u);
  EXPECT_EQ(platform.Agent(1)->Requests(), std::vector<std::string>{"lock 2"});
  EXPECT_TRUE(Logged(std::string(kAgentReplacedLine) + " process 100 did not answer for 1.5 s; process 101 holds the lock"));
  EXPECT_FALSE(Answered());
  EXPECT_TRUE(host.Locked());
}

TEST_F(HostTest, AnEndedAgentIsReplacedAtTheNextCheck) {
  Enter();
  platform.Agent(0)->Die();
  TickAfter(Supervisor::kCheckPeriod);
  ASSERT_EQ(platform.Count(), 2u);
  EXPECT_TRUE(Logged(std::string(kAgentReplacedLine) + " process 100 ended; process 101 holds the lock"));
}

TEST_F(HostTest, TheFourthFailureWithinAMinuteLosesTheLock) {
  Enter();
  for (size_t i = 0; i < 3; ++i) {
    platform.Agent(i)->Die();
    TickAfter(10s);
    ASSERT_EQ(platform.Count(), i + 2);
  }
  EXPECT_FALSE(Answered());
  platform.Agent(3)->Die();
  TickAfter(10s);  // 40 s after the first failure
  EXPECT_TRUE(Eventually([&] { return Answered(); }));
  EXPECT_FALSE(host.Locked());
  EXPECT_FALSE(platform.store.Has());
  EXPECT_TRUE(Logged(kLockLostLine));
  // A fresh agent shows the taskbars again; it holds no lock.
  ASSERT_EQ(platform.Count(), 5u);
  EXPECT_EQ(platform.Agent(4)->Requests(), std::vector<std::string>{"unlock"});
}

TEST_F(HostTest, FailuresSpreadOverMoreThanAMinuteKeepBeingReplaced) {
  Enter();
  for (size_t i = 0; i < 6; ++i) {
    platform.Agent(i)->Die();
    TickAfter(25s);
    ASSERT_EQ(platform.Count(), i + 2) << "failure " << i + 1;
  }
  EXPECT_TRUE(host.Locked());
  EXPECT_FALSE(Answered());
}

TEST_F(HostTest, AnIdleAgentThatEndsIsNotReplaced) {
  EXPECT_EQ(host.TaskBar(kLocal, "hide"), std::nullopt);
  platform.Agent(0)->Die();
  TickAfter(Supervisor::kCheckPeriod);
  EXPECT_EQ(platform.Count(), 1u);
  EXPECT_EQ(host.TaskBar(kLocal, "show"), std::nullopt);  // started again when needed
  EXPECT_EQ(platform.Count(), 2u);
  EXPECT_EQ(platform.Agent(1)->Requests(), std::vector<std::string>{"taskbar show"});
}

TEST_F(HostTest, TheRemoteSessionProbeRunsInTheCallersSession) {
  platform.facts.sessions = {{1, true, false}, {2, true, true}};
  // A caller in a remote session is remote without asking any agent.
  EXPECT_TRUE(host.RemoteSession(kRemote).value);
  EXPECT_EQ(platform.Count(), 0u);
  // Owner unknown while a remote session is active: the safe answer.
  EXPECT_TRUE(host.RemoteSession(kLocal).value);
  platform.facts.sessions = {{1, true, false}};
  checker::Verdict v = host.RemoteSession(kLocal);
  EXPECT_FALSE(v.value);
  EXPECT_FALSE(v.error);
  ASSERT_EQ(platform.Count(), 1u);
  EXPECT_EQ(platform.Agent(0)->Requests(), std::vector<std::string>{"rdp"});
  platform.Agent(0)->rdpAnswer = "1 OpenKey failed";
  v = host.RemoteSession(kLocal);
  EXPECT_TRUE(v.value);
  ASSERT_TRUE(v.error);
  EXPECT_EQ(v.error->text, "OpenKey failed");
  // No agent can be started: the check fails closed.
  platform.Agent(0)->Die();
  platform.startable = false;
  v = host.RemoteSession(kLocal);
  EXPECT_TRUE(v.value);
  EXPECT_TRUE(v.error);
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

}  // namespace
}  // namespace agent
