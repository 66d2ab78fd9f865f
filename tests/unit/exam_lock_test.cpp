// The lock's keyboard hook: the swallow rules, the unlock gesture,
// BanWinKey's wait, the renewal, the release of every hook, and the health
// ping answered from the hook's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "exam/exam.h"
#include "exam/lock.h"
#include "exam_fake.h"
#include "support/output_capture.h"

namespace {

using examtest::FakeSystem;
using support::OutputCapture;
using examtest::Waiter;

constexpr std::uintptr_t DOWN = 256, UP = 257, SYSDOWN = 260, SYSUP = 261;

class HookTest : public ::testing::Test {
 protected:
  void TearDown() override { lock.ReleaseAll(); }

  // Starts BanWinKey of a lock on a thread of its own and waits until it waits.
  std::unique_ptr<Waiter> Enter(exam::Lock& on) {
    auto w = std::make_unique<Waiter>(fake, on, [&on] { on.BanWinKey(); });
    EXPECT_TRUE(fake.WaitUntilWaiting(w->tid));
    return w;
  }
  std::unique_ptr<Waiter> Enter() { return Enter(lock); }

  OutputCapture output;
  FakeSystem fake;
  exam::Lock lock{fake, examtest::kTestGesture};
};

struct KeyCase {
  const char* what;
  int nCode;
  std::uintptr_t wParam;
  std::uint32_t vk;
  std::uint32_t flags;
  const char* line;  // console line of a swallowed event, nullptr when it passes
};

const KeyCase kKeyCases[] = {
    {"left Windows press", 0, DOWN, 91, 0x01, "按下了左右WIN"},
    {"left Windows release", 0, UP, 91, 0x81, "按下了左右WIN"},
    {"right Windows press", 0, DOWN, 92, 0x01, "按下了左右WIN"},
    {"right Windows injected release", 0, UP, 92, 0x91, "按下了左右WIN"},
    {"left Alt press", 0, SYSDOWN, 164, 0x20, "按下了左右ALT"},
    {"left Alt release", 0, SYSUP, 164, 0xa0, "按下了左右ALT"},
    {"right Alt as plain key", 0, DOWN, 165, 0x01, "按下了左右ALT"},
    {"right Alt injected", 0, UP, 165, 0x91, "按下了左右ALT"},
    {"Escape press", 0, DOWN, 27, 0x00, "按下了ESC"},
    {"Escape release", 0, UP, 27, 0x80, "按下了ESC"},
    {"Escape injected press", 0, DOWN, 27, 0x10, nullptr},
    {"Escape injected release", 0, UP, 27, 0x90, nullptr},
    {"Escape with Alt context bit", 0, SYSDOWN, 27, 0x20, nullptr},
    {"F12 press", 0, DOWN, 123, 0x00, nullptr},
    {"F12 release", 0, UP, 123, 0x80, "按下了F12"},
    {"F12 release as system key", 0, SYSUP, 123, 0x80, "按下了F12"},
    {"F12 injected release", 0, UP, 123, 0x90, nullptr},
    {"F12 extended release", 0, UP, 123, 0x81, nullptr},
    {"letter A", 0, DOWN, 0x41, 0x00, nullptr},
    {"key code 0", 0, DOWN, 0x00, 0x00, nullptr},
    {"key code 0xff release", 0, UP, 0xff, 0x80, nullptr},
    {"menu key", 0, DOWN, 0x5d, 0x01, nullptr},
    {"nCode 1 Windows key", 1, DOWN, 91, 0x01, nullptr},
    {"nCode -1 Escape", -1, DOWN, 27, 0x00, nullptr},
    {"not a key message", 0, 0x0200, 91, 0x01, nullptr},
    {"WM_CHAR", 0, 0x0102, 27, 0x00, nullptr},
};

TEST_F(HookTest, SwallowRulesByTable) {
  auto w = Enter();
  const exam::HookHandle hook = lock.InstalledLast();
  std::string expectedOut = "xxxx\n";
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.what);
    size_t nextsBefore = fake.callNexts.size();
    std::intptr_t r = fake.Key(w->tid, c.nCode, c.wParam, c.vk, c.flags);
    if (c.line) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(fake.callNexts.size(), nextsBefore) << "a swallowed event reached the next hook";
      expectedOut += c.line;
      expectedOut += '\n';
    } else {
      EXPECT_EQ(r, 0x55) << "the event did not pass on";
      ASSERT_EQ(fake.callNexts.size(), nextsBefore + 1);
      const examtest::CallNext& n = fake.callNexts.back();
      EXPECT_EQ(n.hhk, hook);
      EXPECT_EQ(n.nCode, c.nCode);
      EXPECT_EQ(n.wParam, c.wParam);
    }
    EXPECT_EQ(output.Out(), expectedOut);
  }
  EXPECT_EQ(lock.GestureCount(), 0) << "no event of the table is a gesture event";
  EXPECT_TRUE(fake.timers.empty());
}

TEST_F(HookTest, OneFewerThenAPauseDoesNotUnlock) {
  auto w = Enter();
  fake.Key(w->tid, 0, UP, 0x91, 0x80);
  fake.Key(w->tid, 0, UP, 0x91, 0x80);
  fake.FireTimers();  // more than 3 seconds pass
  EXPECT_EQ(lock.GestureCount(), 0);
  fake.Key(w->tid, 0, UP, 0x91, 0x80);
  fake.Key(w->tid, 0, UP, 0x91, 0x80);
  EXPECT_TRUE(fake.unhooks.empty());
  EXPECT_FALSE(w->Done());
  // A reset that falls in the middle of a run also restarts it.
  fake.FireTimers();
  fake.Key(w->tid, 0, UP, 0x91, 0x80);
  EXPECT_TRUE(fake.unhooks.empty());
  fake.Key(w->tid, 0, UP, 0x91, 0x80);
  fake.Key(w->tid, 0, UP, 0x91, 0x80);
  EXPECT_EQ(fake.unhooks.size(), 1u);
  EXPECT_TRUE(w->WaitDone());
}

TEST_F(HookTest, GestureNeedsTheExactFlagsAndKey) {
  auto w = Enter();
  const std::pair<std::uint32_t, std::uint32_t> others[] = {
      {0x91, 0x00}, {0x91, 0x90}, {0x91, 0x81}, {0x90, 0x80}, {0x92, 0x80}};
  for (int round = 0; round < 3; ++round)
    for (auto [vk, flags] : others) fake.Key(w->tid, 0, UP, vk, flags);
  // Not counted either: a gesture event with nCode other than 0 or a non-key message.
  for (int i = 0; i < 3; ++i) {
    fake.Key(w->tid, 1, UP, 0x91, 0x80);
    fake.Key(w->tid, 0, 0x0200, 0x91, 0x80);
  }
  EXPECT_EQ(lock.GestureCount(), 0);
  EXPECT_TRUE(fake.timers.empty());
  EXPECT_TRUE(fake.unhooks.empty());
}

TEST_F(HookTest, GestureOnASwallowedKeyIsCountedAndSwallowed) {
  exam::Lock f12{fake, {123, 0x80, 2}};  // F12 releases
  auto w = Enter(f12);
  EXPECT_EQ(fake.Key(w->tid, 0, DOWN, 123, 0x00), 0x55);
  EXPECT_EQ(fake.Key(w->tid, 0, UP, 123, 0x80), 1);
  EXPECT_EQ(f12.GestureCount(), 1);
  EXPECT_EQ(fake.Key(w->tid, 0, UP, 123, 0x80), 1);
  EXPECT_EQ(fake.unhooks.size(), 1u);
  EXPECT_TRUE(w->WaitDone());
  EXPECT_EQ(output.Out(), "xxxx\n按下了F12\n按下了F12\n");
}

TEST_F(HookTest, FailedInstallSwallowsNothingAndStillWaits) {
  fake.hookFails = true;
  auto w = Enter();
  EXPECT_EQ(lock.InstalledLast(), 0u);
  EXPECT_EQ(output.Out(), "xxxx\n");
  // Without a hook the system never calls the procedure; the wait goes on
  // until exit ends it.
  EXPECT_FALSE(w->WaitDone(std::chrono::milliseconds(50)));
  lock.ReleaseAll();
  EXPECT_TRUE(w->WaitDone());
  EXPECT_TRUE(fake.unhooks.empty()) << "there was no hook to remove";
}

TEST_F(HookTest, OnlyTheLatestHookCountsTheGesture) {
  auto first = Enter();
  auto second = Enter();
  // An event that passes the latest hook reaches the earlier one too; it is
  // one event and counts once.
  fake.Key(second->tid, 0, UP, 0x91, 0x80);
  fake.Key(first->tid, 0, UP, 0x91, 0x80);
  EXPECT_EQ(lock.GestureCount(), 1);
  fake.Key(second->tid, 0, UP, 0x91, 0x80);
  fake.Key(first->tid, 0, UP, 0x91, 0x80);
  EXPECT_TRUE(fake.unhooks.empty());
  fake.Key(second->tid, 0, UP, 0x91, 0x80);
  EXPECT_EQ(fake.unhooks.size(), 2u) << "the unlock removes both hooks";
  EXPECT_TRUE(first->WaitDone());
  EXPECT_TRUE(second->WaitDone());
}

// When the hook installed last is gone (its installation failed, or its
// thread's wait failed) while an earlier one still swallows keys, the
// earlier one counts the gesture, so the emergency unlock still works.
TEST_F(HookTest, TheNewestHookStillInstalledCountsTheGesture) {
  for (const char* how : {"failed install", "failed wait"}) {
    SCOPED_TRACE(how);
    exam::Lock each{fake, examtest::kTestGesture};
    fake.unhooks.clear();
    auto first = Enter(each);
    const exam::HookHandle firstHook = each.InstalledLast();
    std::unique_ptr<Waiter> second;
    if (std::string(how) == "failed install") {
      fake.hookFails = true;
      second = Enter(each);
      fake.hookFails = false;
      EXPECT_EQ(each.InstalledLast(), 0u);
    } else {
      second = Enter(each);
      fake.FailWait(second->tid);
      EXPECT_TRUE(second->WaitDone());
    }
    for (int i = 0; i < 3; ++i) fake.Key(first->tid, 0, UP, 0x91, 0x80);
    // The third event unlocked at once, on the hook's own thread.
    ASSERT_FALSE(fake.unhooks.empty()) << "the gesture did not unlock";
    EXPECT_EQ(fake.unhooks.back(), firstHook);
    EXPECT_TRUE(first->WaitDone());
    EXPECT_TRUE(second->WaitDone()) << "every open enter completes";
  }
}

// Only the quit message of exit or the gesture ends the wait: not another
// message, not a quit message posted by someone else. A failed wait ends it
// and takes the thread's hook along.
TEST_F(HookTest, OnlyReleaseAllOrAFailedWaitEndsTheWait) {
  auto w = Enter();
  fake.Stray(w->tid);
  fake.PostQuit(w->tid);
  EXPECT_FALSE(w->WaitDone(std::chrono::milliseconds(300)));
  EXPECT_EQ(fake.Key(w->tid, 0, DOWN, 91, 0x01), 1) << "still locked";
  fake.FailWait(w->tid);
  EXPECT_TRUE(w->WaitDone());
  EXPECT_EQ(fake.unhooks, std::vector<exam::HookHandle>{0x1000});
  EXPECT_TRUE(fake.installed.empty());
  lock.ReleaseAll();
  EXPECT_EQ(fake.unhooks.size(), 1u) << "removed once only";
  EXPECT_EQ(fake.quitsPosted.size(), 1u) << "ReleaseAll had no thread left to end";
  EXPECT_EQ(output.Out(), "xxxx\n按下了左右WIN\n");
}

// ShowWindow on the taskbar waits for explorer's thread; the unlocking event
// must not wait with it.
TEST_F(HookTest, UnlockDoesNotWaitForTheTaskbar) {
  std::promise<void> explorer;
  fake.showGate = explorer.get_future().share();
  auto w = Enter();
  fake.Key(w->tid, 0, UP, 0x91, 0x80);
  fake.Key(w->tid, 0, UP, 0x91, 0x80);
  auto unlocking = fake.KeyAsync(w->tid, 0, UP, 0x91, 0x80);
  const bool returned = unlocking.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned) explorer.set_value();  // lets the stuck procedure finish, so the test can end
  ASSERT_TRUE(returned) << "the hook procedure waited for ShowWindow";
  EXPECT_EQ(unlocking.get(), 0x55);
  ASSERT_TRUE(fake.WaitFor([&] { return fake.showsStarted == 1; })) << "the taskbar is never shown";
  EXPECT_TRUE(fake.shows.empty()) << "ShowWindow is still in progress";
  EXPECT_EQ(fake.unhooks, std::vector<exam::HookHandle>{0x1000}) << "the hook is gone before the taskbar shows";
  EXPECT_TRUE(w->WaitDone()) << "and the enter completes";
  explorer.set_value();
  fake.WaitTasks();
  EXPECT_EQ(fake.shows, (std::vector<std::pair<exam::WindowHandle, int>>{{fake.taskbar, 5}}));
}

// Each renewal period the waiting thread installs a fresh hook, then removes
// the old one; the removal fails when the system had dropped the old hook,
// and only then is the loss logged.
TEST_F(HookTest, RenewalReplacesTheHookAndLogsOnlyALostOne) {
  struct Case {
    const char* what;
    bool dropped;      // the system removed the hook before the renewal
    bool installFails; // the fresh hook cannot be installed
  };
  const Case cases[] = {
      {"hook still installed", false, false},
      {"hook dropped by the system", true, false},
      {"fresh hook cannot be installed", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t logsBefore = output.Logs().size();
    const size_t outBefore = output.Out().size();
    fake.unhooks.clear();
    auto w = Enter();
    const exam::HookHandle old = lock.InstalledLast();
    ASSERT_NE(old, 0u);
    if (c.dropped) fake.Drop(old);
    fake.hookFails = c.installFails;
    const size_t waits = fake.waitTimeouts.size();
    fake.Tick(w->tid);
    ASSERT_TRUE(fake.WaitFor([&] { return fake.waitTimeouts.size() > waits; })) << "no wait after the renewal";
    fake.hookFails = false;

    const exam::HookHandle now = lock.InstalledLast();
    if (c.installFails) {
      EXPECT_EQ(now, old) << "the old hook stays until a fresh one is in";
      EXPECT_TRUE(fake.unhooks.empty());
      EXPECT_EQ(fake.installed, std::set<exam::HookHandle>{old});
    } else {
      EXPECT_NE(now, old);
      EXPECT_EQ(fake.setHooks.back(), std::make_pair(13, 0u));
      EXPECT_EQ(fake.installedAtSetHook.back(), c.dropped ? 0u : 1u) << "the old hook went before the fresh one came";
      EXPECT_EQ(fake.unhooks, std::vector<exam::HookHandle>{old}) << "the old hook is removed after the fresh one is in";
      EXPECT_EQ(fake.installed, std::set<exam::HookHandle>{now});
      EXPECT_EQ(lock.CountingHook(), now) << "the fresh hook counts the gesture";
    }
    const std::vector<std::string> logs = output.Logs();
    EXPECT_EQ(std::vector<std::string>(logs.begin() + logsBefore, logs.end()),
              c.dropped ? std::vector<std::string>{"keyboard hook lost, installed again"} : std::vector<std::string>{});
    EXPECT_EQ(fake.Key(w->tid, 0, DOWN, 27, 0x00), 1) << "still swallowed";

    lock.ReleaseAll();
    EXPECT_TRUE(w->WaitDone());
    EXPECT_TRUE(fake.installed.empty()) << "exit removes the renewed hook";
    EXPECT_EQ(output.Out().substr(outBefore), "xxxx\n按下了ESC\n") << "\"xxxx\" once per enter";
  }
}

// Nobody ticks here: the waiting thread renews by itself, so a dropped hook
// is back well within 2 seconds (one period).
TEST_F(HookTest, ADroppedHookIsBackWithinARenewalPeriod) {
  auto w = Enter();
  const exam::HookHandle old = lock.InstalledLast();
  fake.Drop(old);
  const auto dropped = std::chrono::steady_clock::now();
  // Generous bound: a busy machine may delay the thread, the period is what
  // the asserts below pin down.
  ASSERT_TRUE(fake.WaitFor([&] { return !fake.installed.empty(); }, std::chrono::seconds(20)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dropped);
  RecordProperty("replaced_after_ms", static_cast<int>(took.count()));
  for (auto t : fake.waitTimeouts) EXPECT_LE(t, std::chrono::milliseconds(1000)) << "a wait longer than the period";
  EXPECT_EQ(lock.InstalledLast(), *fake.installed.begin());
  for (int i = 0; i < 200 && output.Logs().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(output.Logs(), std::vector<std::string>{"keyboard hook lost, installed again"});

  lock.ReleaseAll();
  EXPECT_TRUE(w->WaitDone());
  EXPECT_TRUE(fake.installed.empty());
}

// Exit between the fresh hook's installation and its registration: the
// thread removes the fresh hook itself, so none outlives the exam.
TEST_F(HookTest, ExitDuringARenewalLeavesNoHook) {
  auto w = Enter();
  fake.onSetHook = [this] { lock.ReleaseAll(); };
  fake.Tick(w->tid);
  EXPECT_TRUE(w->WaitDone());
  fake.onSetHook = nullptr;
  EXPECT_EQ(fake.setHooks.size(), 2u);
  EXPECT_TRUE(fake.installed.empty());
  EXPECT_EQ(fake.unhooks, (std::vector<exam::HookHandle>{0x1000, 0x1010}));
  EXPECT_TRUE(output.Logs().empty());
}

// A renewal of an earlier enter's hook changes neither which hook counts the
// gesture nor the handle of the latest enter.
TEST_F(HookTest, RenewingAnEarlierEnterKeepsTheLatestCounting) {
  auto first = Enter();
  auto second = Enter();
  ASSERT_EQ(lock.InstalledLast(), 0x1010u);
  const size_t waits = fake.waitTimeouts.size();
  fake.Tick(first->tid);
  ASSERT_TRUE(fake.WaitFor([&] { return fake.waitTimeouts.size() > waits && fake.unhooks.size() == 1; }));
  EXPECT_EQ(fake.installed, (std::set<exam::HookHandle>{0x1010, 0x1020}));
  EXPECT_EQ(lock.InstalledLast(), 0x1010u);
  EXPECT_EQ(lock.CountingHook(), 0x1010u);
  fake.Key(first->tid, 0, UP, 0x91, 0x80);
  EXPECT_EQ(lock.GestureCount(), 0) << "the earlier enter's hook does not count";
  fake.Key(second->tid, 0, UP, 0x91, 0x80);
  EXPECT_EQ(lock.GestureCount(), 1);
}

TEST_F(HookTest, ResetTaskClearsWhateverTheCounterHolds) {
  auto w = Enter();
  fake.Key(w->tid, 0, UP, 0x91, 0x80);
  auto pending = std::move(fake.timers);
  fake.timers.clear();
  fake.Key(w->tid, 0, UP, 0x91, 0x80);
  EXPECT_EQ(lock.GestureCount(), 2);
  pending[0].second();  // the first event's reset falls
  EXPECT_EQ(lock.GestureCount(), 0);
  fake.Key(w->tid, 0, UP, 0x91, 0x80);
  fake.Key(w->tid, 0, UP, 0x91, 0x80);
  EXPECT_TRUE(fake.unhooks.empty()) << "two events after the reset are not three";
}

// The health ping: the answer runs on the thread that serves the newest hook,
// which is woken for it, with that hook's health.
struct Answered {
  std::uint32_t thread;
  exam::HookHealth health;
};

// An answer that reports where it ran and what it heard.
std::function<void(const exam::HookHealth&)> Report(FakeSystem& fake, std::shared_ptr<std::promise<Answered>> to) {
  return [&fake, to](const exam::HookHealth& h) { to->set_value({fake.CurrentThreadId(), h}); };
}

std::optional<Answered> AnswerOf(std::shared_ptr<std::promise<Answered>> p,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto f = p->get_future();
  if (f.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return f.get();
}

TEST_F(HookTest, TheHookThreadAnswersWithItsHealth) {
  struct Case {
    const char* what;
    bool installFails;
    bool installed;
  } cases[] = {{"hook held", false, true}, {"installation failed", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exam::Lock each{fake, examtest::kTestGesture};
    fake.hookFails = c.installFails;
    auto w = Enter(each);
    fake.hookFails = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    auto p = std::make_shared<std::promise<Answered>>();
    const size_t wakes = fake.wakesPosted.size();
    ASSERT_TRUE(each.AskHookThread(Report(fake, p)));
    const std::optional<Answered> a = AnswerOf(p);
    ASSERT_TRUE(a) << "no answer";
    EXPECT_EQ(a->thread, w->tid) << "answered on the hook's thread";
    EXPECT_EQ(a->health.installed, c.installed);
    EXPECT_GE(a->health.sinceRenewal, std::chrono::milliseconds(40));
    EXPECT_EQ(fake.wakesPosted.size(), wakes + 1);
    EXPECT_EQ(fake.wakesPosted.back(), w->tid);
    each.ReleaseAll();
    EXPECT_TRUE(w->WaitDone());
  }
}

// A renewal resets the time since renewal; with two enters the newest one's
// thread answers.
TEST_F(HookTest, TheNewestThreadAnswersAndARenewalCounts) {
  auto first = Enter();
  auto second = Enter();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t waits = fake.waitTimeouts.size();
  fake.Tick(second->tid);
  ASSERT_TRUE(fake.WaitFor([&] {
    return fake.waitTimeouts.size() > waits && std::count(fake.unhooks.begin(), fake.unhooks.end(), 0x1010u) == 1;
  })) << "the second enter's hook was not renewed";
  auto p = std::make_shared<std::promise<Answered>>();
  ASSERT_TRUE(lock.AskHookThread(Report(fake, p)));
  const std::optional<Answered> a = AnswerOf(p);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->thread, second->tid);
  EXPECT_TRUE(a->health.installed);
  EXPECT_LT(a->health.sinceRenewal, std::chrono::milliseconds(300)) << "measured from the renewal, not the enter";
}

TEST_F(HookTest, NoThreadNoQuestion) {
  auto p = std::make_shared<std::promise<Answered>>();
  EXPECT_FALSE(lock.AskHookThread(Report(fake, p))) << "never locked";
  EXPECT_EQ(p.use_count(), 1) << "the refused answer is not kept";
  auto w = Enter();
  lock.ReleaseAll();
  ASSERT_TRUE(w->WaitDone());
  EXPECT_FALSE(lock.AskHookThread(Report(fake, p))) << "released";
  EXPECT_EQ(p.use_count(), 1);
  EXPECT_TRUE(fake.wakesPosted.empty());
}

// A thread that does not come back to its wait (suspended, or stuck in a
// hook call) does not answer; it answers once it wakes. Questions it has
// not answered when its wait ends, by exit or by a failure, are dropped.
TEST_F(HookTest, OnlyAWakingThreadAnswersAndNeverAfterItsWait) {
  struct Case {
    const char* what;
    bool released;  // the wait ends while the thread is stuck: by exit, or failed
    bool failed;
  } cases[] = {{"the thread comes back", false, false},
               {"exit while stuck", true, false},
               {"the wait fails while stuck", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exam::Lock each{fake, examtest::kTestGesture};
    auto w = Enter(each);
    std::promise<void> unstick, entered;
    std::shared_future<void> unstuck = unstick.get_future().share();
    std::thread stuck([&] {
      fake.RunOn(w->tid, [unstuck, &entered] {
        entered.set_value();
        unstuck.wait();
      });
    });
    entered.get_future().wait();
    // When the wait is to fail, the wake-up is lost, so the failure is what
    // the thread finds when it comes back.
    fake.wakesLost = c.failed;
    auto p = std::make_shared<std::promise<Answered>>();
    std::shared_future<Answered> answer = p->get_future().share();
    ASSERT_TRUE(each.AskHookThread(Report(fake, p)));
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "a stuck thread answered";
    if (c.failed) {
      fake.FailWait(w->tid);
    } else if (c.released) {
      each.ReleaseAll();
    }
    unstick.set_value();
    stuck.join();
    if (c.released) {
      ASSERT_TRUE(w->WaitDone());
      EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "answered after the wait";
    } else {
      ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_EQ(answer.get().thread, w->tid);
      each.ReleaseAll();
      ASSERT_TRUE(w->WaitDone());
    }
    fake.wakesLost = false;
  }
}

TEST(HookNeverWaits, AStalledOutputDoesNotHoldTheHook) {
  FakeSystem fake;
  exam::Lock lock{fake, examtest::kTestGesture};
  // A reader that takes nothing until the test lets it go (a full pipe).
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> written{0};
  base::SetSinkForTest([released, &written](base::Stream, std::string_view bytes) {
    released.wait();
    written += static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
  });
  auto w = std::make_unique<Waiter>(fake, lock, [&lock] { lock.BanWinKey(); });
  ASSERT_TRUE(fake.WaitUntilWaiting(w->tid));
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(fake.Key(w->tid, 0, DOWN, 27, 0x00), 1);
    EXPECT_EQ(fake.Key(w->tid, 0, UP, 27, 0x80), 1);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(written.load(), 0) << "nothing could be written yet";
  lock.ReleaseAll();
  EXPECT_TRUE(w->WaitDone());
  release.set_value();
  base::SetSinkForTest(nullptr);  // flushes: the queued lines are all written, in order
  EXPECT_EQ(written.load(), 101) << "\"xxxx\" and one line per swallowed key";
}

}  // namespace
