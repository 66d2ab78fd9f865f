// The taskbar operation of GET /exam/taskbar: HandleTaskBar.
#include <gtest/gtest.h>

#include "exam/taskbar.h"
#include "exam_fake.h"

namespace {

using examtest::FakeSystem;

// Drives HandleTaskBar directly against a FakeSystem whose window handle and error values are set
// beforehand, then checks the returned optional error and the calls the fake recorded. Hiding is
// recorded as show command 0 and showing as 5.
TEST(HandleTaskBar, HideAndShowUseTheFreshlyFoundWindow) {
  FakeSystem fake;
  EXPECT_EQ(exam::HandleTaskBar(fake, "hide"), std::nullopt);
  // A handle kept from the hide would make the second recorded pair 0x7a5c instead of 0x99.
  fake.taskbar = 0x99;
  EXPECT_EQ(exam::HandleTaskBar(fake, "show"), std::nullopt);
  EXPECT_EQ(fake.findClasses, (std::vector<std::string>{"Shell_TrayWnd", "Shell_TrayWnd"}));
  ASSERT_EQ(fake.shows.size(), 2u);
  EXPECT_EQ(fake.shows[0], std::make_pair(exam::WindowHandle{0x7a5c}, 0));
  EXPECT_EQ(fake.shows[1], std::make_pair(exam::WindowHandle{0x99}, 5));
}

// The result follows the last error alone: {0, 0} gives nullopt, while {1, 5} gives "error text 5"
// despite the nonzero return value.
TEST(HandleTaskBar, OnlyANonZeroLastErrorIsAnError) {
  struct Case {
    int showValue;
    std::uint32_t lastError;
    std::optional<std::string> error;
  } cases[] = {
      {1, 0, std::nullopt},  // was visible
      {0, 0, std::nullopt},  // was hidden already: the return value is no error
      {0, 1400, "error text 1400"},
      {1, 5, "error text 5"},
  };
  for (const Case& c : cases) {
    FakeSystem fake;
    fake.showValue = c.showValue;
    fake.showError = c.lastError;
    EXPECT_EQ(exam::HandleTaskBar(fake, "hide"), c.error);
    EXPECT_EQ(exam::HandleTaskBar(fake, "show"), c.error);
  }
}

TEST(HandleTaskBar, NoWindowStillCallsShowWindowWithZero) {
  FakeSystem fake;
  fake.taskbar = 0;
  fake.findError = 1400;  // the lookup's own error is not examined
  fake.showError = 1400;
  EXPECT_EQ(exam::HandleTaskBar(fake, "hide"), "error text 1400");
  ASSERT_EQ(fake.shows.size(), 1u);
  EXPECT_EQ(fake.shows[0], std::make_pair(exam::WindowHandle{0}, 0));
}

TEST(HandleTaskBar, OtherActsLookUpAndChangeNothing) {
  FakeSystem fake;
  // Would surface as "error text 5" if an unknown act reached the show call.
  fake.showError = 5;
  for (const char* act : {"other", "HIDE", "hide ", ""}) {
    EXPECT_EQ(exam::HandleTaskBar(fake, act), std::nullopt) << act;
  }
  // One lookup per act, even for unknown ones; the endpoint filters those out before any lookup.
  EXPECT_EQ(fake.findClasses.size(), 4u);
  EXPECT_TRUE(fake.shows.empty());
}

}  // namespace
