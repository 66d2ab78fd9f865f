// The lock's state file: what a start finds in it, and the restore it makes.
#include <gtest/gtest.h>

#include "exam/desk.h"
#include "exam/exam.h"
#include "exam/lock_record.h"
#include "exam_fake.h"
#include "support/output_capture.h"

namespace exam {
namespace {

TEST(LockRecord, WhatAStartFinds) {
  struct Case {
    std::optional<std::string> content;
    std::optional<std::uint32_t> left;
  } cases[] = {
      {std::nullopt, std::nullopt},               // no file: no lock was left behind
      {LockRecordText(1), 1u},
      {"locked session=7\r\n", 7u},
      {"locked session=", kNoSession},            // torn write: shown all the same
      {"locked session=1x\n", kNoSession},
      {"locked session=99999999999\n", kNoSession},
      {"", kNoSession},
      {"garbage", kNoSession},
  };
  for (const Case& c : cases) EXPECT_EQ(LeftBehind(c.content), c.left) << c.content.value_or("(none)");
}

struct MemoryStore : StateStore {
  std::optional<std::string> content;
  std::optional<std::string> Read() override { return content; }
  bool Write(std::string_view text) override {
    content = std::string(text);
    return true;
  }
  void Remove() override { content.reset(); }
};

TEST(LockRecord, StartShowsTheTaskbarsALockLeftHiddenOnce) {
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

TEST(LockRecord, TheLocalDeskRecordsALockWhileItLasts) {
  support::OutputCapture out;
  examtest::FakeSystem fake;
  SetupProcess(fake);
  MemoryStore store;
  LocalDesk desk(fake, &store);
  examtest::Waiter w(fake, [&] { desk.Lock({}); });
  ASSERT_TRUE(fake.WaitUntilWaiting(w.tid));
  EXPECT_EQ(LeftBehind(store.content), kNoSession);
  EXPECT_TRUE(desk.Locked());
  desk.Unlock({});
  ASSERT_TRUE(w.WaitDone());
  EXPECT_FALSE(store.content);
  EXPECT_FALSE(desk.Locked());
}

}  // namespace
}  // namespace exam
