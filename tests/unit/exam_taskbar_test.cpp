// HandleTaskBar and GET /exam/taskbar.
#include <gtest/gtest.h>

#include "exam/exam.h"
#include "exam/winkey.h"
#include "exam_fake.h"
#include "support/handler_run.h"
#include "support/output_capture.h"
#include "service/router.h"

namespace {

using examtest::FakeSystem;
using support::OutputCapture;

TEST(HandleTaskBar, HideAndShowUseTheFreshlyFoundWindow) {
  FakeSystem fake;
  EXPECT_EQ(exam::HandleTaskBar(fake, "hide"), std::nullopt);
  fake.taskbar = 0x99;
  EXPECT_EQ(exam::HandleTaskBar(fake, "show"), std::nullopt);
  EXPECT_EQ(fake.findClasses, (std::vector<std::string>{"Shell_TrayWnd", "Shell_TrayWnd"}));
  ASSERT_EQ(fake.shows.size(), 2u);
  EXPECT_EQ(fake.shows[0], std::make_pair(exam::WindowHandle{0x7a5c}, 0));
  EXPECT_EQ(fake.shows[1], std::make_pair(exam::WindowHandle{0x99}, 5));
}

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
  fake.showError = 5;
  for (const char* act : {"other", "HIDE", "hide ", ""}) {
    EXPECT_EQ(exam::HandleTaskBar(fake, act), std::nullopt) << act;
  }
  EXPECT_EQ(fake.findClasses.size(), 4u);
  EXPECT_TRUE(fake.shows.empty());
}

class TaskBarEndpoint : public ::testing::Test {
 protected:
  void SetUp() override { exam::SetupProcess(fake); }

  // Runs GET /exam/taskbar?<query> through the route table; returns whether a
  // reply was written.
  bool Get(const std::string& query) {
    service::Router router;
    exam::SetupRouter(router, fake);
    support::HandlerRun run;
    run.req.rawQuery = query;
    run.Route(router, "GET", "/exam/taskbar");
    return run.written || !run.answers.empty();
  }

  OutputCapture output;
  FakeSystem fake;
};

TEST_F(TaskBarEndpoint, HideAndShowWithoutErrorLogNothing) {
  EXPECT_FALSE(Get("action=hide"));
  EXPECT_FALSE(Get("action=show"));
  ASSERT_EQ(fake.shows.size(), 2u);
  EXPECT_EQ(fake.shows[0].second, 0);
  EXPECT_EQ(fake.shows[1].second, 5);
  EXPECT_TRUE(output.Logs().empty());
}

TEST_F(TaskBarEndpoint, ErrorsGoToTheLogOnly) {
  fake.showError = 1400;
  EXPECT_FALSE(Get("action=hide"));
  EXPECT_FALSE(Get("action=show"));
  EXPECT_EQ(output.Logs(),
            (std::vector<std::string>{"hide taskbar err error text 1400", "show taskbar err error text 1400"}));
}

TEST_F(TaskBarEndpoint, OtherValuesDoNotEvenLookUp) {
  for (const char* q : {"action=HIDE", "action=hide%20", "action=", "", "act=hide", "x=1&action=shown"}) {
    EXPECT_FALSE(Get(q)) << q;
  }
  EXPECT_TRUE(fake.findClasses.empty());
  EXPECT_TRUE(fake.shows.empty());
  EXPECT_TRUE(output.Logs().empty());
}

TEST_F(TaskBarEndpoint, FirstValueCounts) {
  Get("action=hide&action=show");
  ASSERT_EQ(fake.shows.size(), 1u);
  EXPECT_EQ(fake.shows[0].second, 0);
}

}  // namespace
