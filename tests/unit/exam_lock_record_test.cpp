// The lock's state file: what a start finds in it.
#include <gtest/gtest.h>

#include "exam/lock_record.h"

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

}  // namespace
}  // namespace exam

namespace exam {
namespace {

TEST(LockRecord, TheJournalRoundTripsAndOnlyWholeLinesAreTaken) {
  const LockRecord record{3u,
                          {{"S-1-5-21-1-2-3-1001", "DisableTaskMgr", {true, 4, std::string("\0\0\0\0", 4)}},
                           {"", "HideFastUserSwitching", {}},
                           {"S-1-5-21-1-2-3-1001", "NoLogoff", {true, 1, std::string("a\xff", 2)}}}};
  const std::string text = LockRecordText(record);
  EXPECT_EQ(text,
            "locked session=3\n"
            "policy S-1-5-21-1-2-3-1001 DisableTaskMgr 4 00000000\n"
            "policy machine HideFastUserSwitching absent\n"
            "policy S-1-5-21-1-2-3-1001 NoLogoff 1 61ff\n");
  const LockRecord back = ParseLockRecord(text);
  EXPECT_EQ(back.session, 3u);
  EXPECT_EQ(back.journal, record.journal);

  // A journal alone (the lock ended, a hive was not loaded): no lock left behind.
  const LockRecord journalOnly = ParseLockRecord("policy machine HideFastUserSwitching absent\n");
  EXPECT_EQ(journalOnly.session, std::nullopt);
  EXPECT_EQ(journalOnly.journal.size(), 1u);

  // Lines that are not whole entries are left out; the rest are taken.
  const char* broken[] = {
      "policy S-1-5-21-1-2-3-1001 DisableTaskMgr 4 0000000",      // odd hex
      "policy S-1-5-21-1-2-3-1001 DisableTaskMgr 4 zz",
      "policy S-1-5-21-1-2-3-1001 DisableTaskMgr -4 00",
      "policy S-1-5-21-1-2-3-1001 DisableTaskMgr",
      "policy S-1-5-21-1-2-3-1001 DisableTaskMgr absent extra",
      "policy S-1-5-21-..\\..\\x DisableTaskMgr absent",           // no SID
      "policy HKLM DisableTaskMgr absent",
      "policy machine Disable\\TaskMgr absent",
      "policy machine  absent",
  };
  for (const char* line : broken) {
    const LockRecord r = ParseLockRecord("locked session=1\n" + std::string(line) +
                                         "\npolicy machine HideFastUserSwitching absent\n");
    EXPECT_EQ(r.session, 1u) << line;
    ASSERT_EQ(r.journal.size(), 1u) << line;
    EXPECT_EQ(r.journal[0].name, "HideFastUserSwitching") << line;
  }
  EXPECT_TRUE(IsSidText("S-1-5-18"));
  EXPECT_FALSE(IsSidText("S-1-5-"));
  EXPECT_FALSE(IsSidText("S-1--5"));
}

}  // namespace
}  // namespace exam
