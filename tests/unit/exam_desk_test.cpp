// The lock in this process: its record in the state file, the restore at
// start, the end of a lock whose waiting thread fails, and the health ping.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "exam/desk.h"
#include "exam/exam.h"
#include "exam/lock_record.h"
#include "exam_fake.h"
#include "support/output_capture.h"

namespace exam {
namespace {

using examtest::MemoryStore;

TEST(RestoreLeftBehind, ShowsTheTaskbarsALockLeftHiddenOnce) {
  support::OutputCapture out;
  examtest::FakeSystem fake;
  MemoryStore store;
  RestoreLeftBehind(fake, store);
  EXPECT_TRUE(fake.shows.empty());  // nothing recorded: nothing touched

  store.content = LockRecordText(kNoSession);
  RestoreLeftBehind(fake, store);
  ASSERT_FALSE(fake.shows.empty());
  EXPECT_EQ(fake.shows.front().second, kSW_SHOW);
  EXPECT_FALSE(store.content);
  EXPECT_EQ(out.Logs(), std::vector<std::string>{kRestoredLine});
}

TEST(LocalDesk, RecordsALockWhileItLasts) {
  support::OutputCapture out;
  examtest::FakeSystem fake;
  SetupProcess(fake);
  MemoryStore store;
  LocalDesk desk(fake, &store);
  examtest::Waiter w(fake, desk.KeyLock(), [&] { desk.Lock({}); });
  ASSERT_TRUE(fake.WaitUntilWaiting(w.tid));
  EXPECT_EQ(LeftBehind(store.content), kNoSession);
  EXPECT_TRUE(desk.Locked());
  desk.Unlock({});
  ASSERT_TRUE(w.WaitDone());
  EXPECT_FALSE(store.content);
  EXPECT_FALSE(desk.Locked());
}

// However the enter's wait ends, the lock ends with the last thread that held
// it: a failed wait of the only waiting thread leaves the desktop unlocked
// (GET /exam/taskbar?action=show is no longer refused), its record removed and
// its hook gone; while another thread still holds the lock, it stands.
TEST(LocalDesk, AFailedWaitEndsTheLockOnlyWithItsLastThread) {
  for (const bool another : {false, true}) {
    SCOPED_TRACE(another ? "another thread holds the lock" : "the only thread");
    support::OutputCapture out;
    examtest::FakeSystem fake;
    MemoryStore store;
    LocalDesk desk(fake, &store, examtest::kTestGesture);
    auto first = std::make_unique<examtest::Waiter>(fake, desk.KeyLock(), [&] { desk.Lock({}); });
    ASSERT_TRUE(fake.WaitUntilWaiting(first->tid));
    std::unique_ptr<examtest::Waiter> second;
    if (another) {
      second = std::make_unique<examtest::Waiter>(fake, desk.KeyLock(), [&] { desk.Lock({}); });
      ASSERT_TRUE(fake.WaitUntilWaiting(second->tid));
    }
    fake.FailWait(first->tid);
    ASSERT_TRUE(first->WaitDone());
    EXPECT_EQ(desk.Locked(), another);
    EXPECT_EQ(store.content.has_value(), another);
    EXPECT_EQ(fake.installed.size(), another ? 1u : 0u) << "the failed thread's hook goes with it";
    EXPECT_EQ(desk.AskHookThread([](const HookHealth&) {}), another);
    if (another) {
      desk.Unlock({});
      ASSERT_TRUE(second->WaitDone());
      EXPECT_FALSE(desk.Locked());
      EXPECT_FALSE(store.content);
    }
    // Unlocked, the watch looks no more, and a new lock works as ever.
    auto again = std::make_unique<examtest::Waiter>(fake, desk.KeyLock(), [&] { desk.Lock({}); });
    ASSERT_TRUE(fake.WaitUntilWaiting(again->tid));
    EXPECT_TRUE(desk.Locked());
    EXPECT_EQ(fake.Key(again->tid, 0, kWM_KEYDOWN, kVK_LWIN, 0x01), 1);
    desk.Unlock({});
    ASSERT_TRUE(again->WaitDone());
  }
}

TEST(LocalDesk, AsksTheHookThreadOfItsLock) {
  examtest::FakeSystem fake;
  LocalDesk desk(fake, nullptr, examtest::kTestGesture);
  EXPECT_FALSE(desk.AskHookThread([](const HookHealth&) {})) << "nothing locked";
  examtest::Waiter w(fake, desk.KeyLock(), [&] { desk.Lock({}); });
  ASSERT_TRUE(fake.WaitUntilWaiting(w.tid));
  std::promise<std::uint32_t> answeredOn;
  ASSERT_TRUE(desk.AskHookThread([&](const HookHealth& h) {
    EXPECT_TRUE(h.installed);
    answeredOn.set_value(fake.CurrentThreadId());
  }));
  auto answer = answeredOn.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), w.tid);
  desk.Unlock({});
  ASSERT_TRUE(w.WaitDone());
  EXPECT_FALSE(desk.AskHookThread([](const HookHealth&) {})) << "unlocked";
}

}  // namespace
}  // namespace exam
