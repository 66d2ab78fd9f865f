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
