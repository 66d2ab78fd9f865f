// The exam routes. POST /exam/enter and POST /exam/exit: the lock, the ways
// out of it (exit and the gesture), and the taskbars; GET /exam/taskbar.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "exam/exam.h"
#include "exam/lock.h"
#include "exam_fake.h"
#include "support/output_capture.h"
#include "service/router.h"
#include "support/handler_run.h"

namespace {

using examtest::FakeSystem;
using support::OutputCapture;
using examtest::Waiter;

// One request through the route table, as the HTTP layer runs it.
struct Call : support::HandlerRun {
  explicit Call(FakeSystem& system) : fake(system) {}
  FakeSystem& fake;
  void Run(const std::string& method, const std::string& path) {
    service::Router router;
    exam::SetupRouter(router, fake, fake.desk);
    Route(router, method, path);
  }
};

std::string HeaderOf(const service::Answer& a, const std::string& name) {
  for (const auto& h : a.headers)
    if (h.name == name) return h.value;
  return "";
}

class ExamEndpoints : public ::testing::Test {
 protected:
  void SetUp() override { exam::SetupProcess(fake); }
  void TearDown() override { lock().ReleaseAll(); }

  // The fake desk's lock, with the tests' gesture.
  exam::Lock& lock() { return fake.desk.KeyLock(); }

  void ExpectOkReply(const Call& exit) {
    ASSERT_EQ(exit.answers.size(), 1u);
    EXPECT_EQ(exit.answers[0].status, 200);
    EXPECT_EQ(exit.answers[0].body, R"({"result":"","status":"ok"})");
    EXPECT_EQ(HeaderOf(exit.answers[0], "Content-Type"), "application/json; charset=utf-8");
  }

  // Starts POST /exam/enter on a thread of its own.
  std::unique_ptr<Waiter> Enter(Call& call) {
    return std::make_unique<Waiter>(fake, [this, &call] { call.Run("POST", "/exam/enter"); });
  }

  OutputCapture output;
  FakeSystem fake;
};

TEST_F(ExamEndpoints, DebugModeEnterDoesNothing) {
  fake.entryCode = 0;  // the marker exists
  Call enter(fake);
  enter.Run("POST", "/exam/enter");
  EXPECT_FALSE(enter.written) << "the empty answer";
  EXPECT_EQ(fake.entriesQueried, std::vector<std::string>{"C:\\users\\root\\Temp/zel.debug"});
  EXPECT_TRUE(fake.findClasses.empty());
  EXPECT_TRUE(fake.shows.empty());
  EXPECT_TRUE(fake.setHooks.empty());
  EXPECT_TRUE(output.Logs().empty());
  EXPECT_EQ(output.Out(), "C:\\users\\root\\Temp\nexist\n") << "only the debug marker test's lines";
}

// Only exit, the gesture or an administrator's unlock open a lock: the
// taskbar endpoint's "show" is refused while locked and changes nothing.
// A system entry point that cannot be had comes back as a value: the
// endpoint logs it and answers as always, nothing is shown or hidden.
TEST_F(ExamEndpoints, AMissingEntryPointIsLoggedNotThrown) {
  fake.findMissing = "cannot find FindWindowW in user32.dll: The specified procedure could not be found.";
  Call hide(fake);
  hide.req.rawQuery = "action=hide";
  hide.Run("GET", "/exam/taskbar");
  EXPECT_FALSE(hide.written) << "the empty answer";
  EXPECT_TRUE(fake.shows.empty());
  EXPECT_EQ(output.Logs(), std::vector<std::string>{"hide taskbar err " + fake.findMissing});
}

TEST_F(ExamEndpoints, ShowIsRefusedWhileLocked) {
  // However the lock ends (exit, or the failed wait of its only thread),
  // "show" is answered as always afterwards.
  for (const bool byExit : {true, false}) {
    SCOPED_TRACE(byExit ? "exit" : "failed wait");
    Call enter(fake);
    auto w = Enter(enter);
    ASSERT_TRUE(fake.WaitUntilWaiting(w->tid));
    const size_t shows = fake.shows.size();
    Call show(fake);
    show.req.rawQuery = "action=show";
    show.Run("GET", "/exam/taskbar");
    ASSERT_EQ(show.answers.size(), 1u);
    EXPECT_EQ(show.answers[0].status, 403);
    EXPECT_EQ(fake.shows.size(), shows);
    EXPECT_EQ(output.Logs().back(), exam::kShowRefusedLine);
    EXPECT_FALSE(w->Done());

    if (byExit) {
      Call exit(fake);
      exit.Run("POST", "/exam/exit");
    } else {
      fake.FailWait(w->tid);
    }
    ASSERT_TRUE(w->WaitDone());
    Call again(fake);
    again.req.rawQuery = "action=show";
    again.Run("GET", "/exam/taskbar");
    EXPECT_FALSE(again.written) << "outside a lock the empty answer, as always";
    EXPECT_EQ(fake.shows.back().second, exam::kSW_SHOW);
  }
}

TEST_F(ExamEndpoints, EnterLocksAndExitUnlocksAndCompletesIt) {
  Call enter(fake);
  auto w = Enter(enter);
  ASSERT_TRUE(fake.WaitUntilWaiting(w->tid));
  EXPECT_EQ(output.Logs(), std::vector<std::string>{"now, start exam"});
  ASSERT_EQ(fake.shows.size(), 1u);
  EXPECT_EQ(fake.shows[0].second, 0);
  ASSERT_EQ(fake.setHooks.size(), 1u);
  EXPECT_EQ(fake.setHooks[0].first, 13) << "a low-level keyboard hook";
  EXPECT_EQ(fake.setHooks[0].second, 0u) << "a hook for all threads of the desktop";
  EXPECT_EQ(fake.queuesMade, 1);
  EXPECT_EQ(lock().InstalledLast(), 0x1000u);
  EXPECT_EQ(output.Out(), "C:\\users\\root\\Temp\nnot exist\nxxxx\n");
  EXPECT_EQ(fake.Key(w->tid, 0, 256, 91, 0x01), 1) << "locked: the Windows key is swallowed";
  EXPECT_FALSE(w->WaitDone(std::chrono::milliseconds(50))) << "enter waits until exit";

  Call exit(fake);
  exit.Run("POST", "/exam/exit");
  ExpectOkReply(exit);
  ASSERT_EQ(fake.shows.size(), 2u);
  EXPECT_EQ(fake.shows[1].second, 5);
  EXPECT_EQ(fake.unhooks, std::vector<exam::HookHandle>{0x1000});
  ASSERT_TRUE(w->WaitDone()) << "exit ends the enter request's wait";
  EXPECT_FALSE(enter.written) << "enter completes with the empty answer";
  EXPECT_TRUE(enter.answers.empty());
  EXPECT_EQ(lock().InstalledLast(), 0x1000u) << "keyboardHook keeps the handle installed last";
}

TEST_F(ExamEndpoints, ExitWithoutEnterAndTwiceAnswersOk) {
  for (int i = 0; i < 2; ++i) {
    Call exit(fake);
    exit.Run("POST", "/exam/exit");
    ExpectOkReply(exit);
  }
  ASSERT_EQ(fake.shows.size(), 2u);
  EXPECT_EQ(fake.shows[0].second, 5);
  EXPECT_TRUE(output.Logs().empty());
}

// A taskbar that cannot be hidden or shown is logged; the lock and both ways
// out of it (exit, and the gesture) stand.
TEST_F(ExamEndpoints, TaskbarErrorsAreLoggedAndChangeNothingElse) {
  fake.showError = 1400;
  Call enter(fake);
  auto w = Enter(enter);
  ASSERT_TRUE(fake.WaitUntilWaiting(w->tid));
  Call exit(fake);
  exit.Run("POST", "/exam/exit");
  ExpectOkReply(exit);
  ASSERT_TRUE(w->WaitDone());
  EXPECT_EQ(fake.unhooks.size(), 1u);
  EXPECT_EQ(output.Logs(), (std::vector<std::string>{"now, start exam", "hide taskbar err error text 1400",
                                                         "show taskbar err error text 1400"}));

  Call again(fake);
  auto w2 = Enter(again);
  ASSERT_TRUE(fake.WaitUntilWaiting(w2->tid));
  for (int i = 0; i < 3; ++i) fake.Key(w2->tid, 0, 257, 0x91, 0x80);
  EXPECT_EQ(fake.unhooks.size(), 2u) << "the gesture unlocks";
  EXPECT_TRUE(w2->WaitDone());
  fake.WaitTasks();
  EXPECT_EQ(output.Logs(), (std::vector<std::string>{"now, start exam", "hide taskbar err error text 1400",
                                                         "show taskbar err error text 1400", "now, start exam",
                                                         "hide taskbar err error text 1400",
                                                         "show taskbar err error text 1400"}));
}

// The gesture: its events pass on, the count unlocks at once on the hook's
// thread, the taskbar comes back and the enter request completes; one reset
// task of 3 seconds per gesture event.
TEST_F(ExamEndpoints, GestureUnlocksAtTheCountAndCompletesEnterWithoutARequest) {
  Call enter(fake);
  auto w = Enter(enter);
  ASSERT_TRUE(fake.WaitUntilWaiting(w->tid));
  const std::string lockedOut = output.Out();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(fake.Key(w->tid, 0, 257, 0x91, 0x80), 0x55);
    EXPECT_TRUE(fake.unhooks.empty());
  }
  EXPECT_EQ(lock().GestureCount(), 2);
  EXPECT_EQ(fake.shows.size(), 1u) << "only the lock's hide";

  EXPECT_EQ(fake.Key(w->tid, 0, 257, 0x91, 0x80), 0x55) << "the unlocking event still passes on";
  EXPECT_EQ(fake.unhooks, std::vector<exam::HookHandle>{0x1000});
  fake.WaitTasks();
  ASSERT_EQ(fake.shows.size(), 2u);
  EXPECT_EQ(fake.shows[1], std::make_pair(fake.taskbar, 5));
  EXPECT_EQ(fake.findClasses.back(), "Shell_TrayWnd");
  ASSERT_TRUE(w->WaitDone()) << "the unlock ends the wait of the enter request";
  EXPECT_FALSE(enter.written) << "enter completes with the empty answer";
  EXPECT_EQ(lock().GestureCount(), 3) << "unlocking does not reset the counter";

  ASSERT_EQ(fake.timers.size(), 3u);
  for (auto& t : fake.timers) EXPECT_EQ(t.first, std::chrono::milliseconds(3000));
  fake.FireTimers();
  EXPECT_EQ(lock().GestureCount(), 0);
  EXPECT_EQ(output.Out(), lockedOut) << "the gesture writes no console line";
  EXPECT_EQ(output.Logs(), std::vector<std::string>{"now, start exam"});

  // A later exit still answers "ok" and has nothing left to remove.
  Call exit(fake);
  exit.Run("POST", "/exam/exit");
  ExpectOkReply(exit);
  EXPECT_EQ(fake.unhooks.size(), 1u);
}

TEST_F(ExamEndpoints, EnterAfterExitLocksAgainWithANewHook) {
  Call first(fake);
  auto w1 = Enter(first);
  ASSERT_TRUE(fake.WaitUntilWaiting(w1->tid));
  Call exit1(fake);
  exit1.Run("POST", "/exam/exit");
  ASSERT_TRUE(w1->WaitDone());

  Call second(fake);
  auto w2 = Enter(second);
  ASSERT_TRUE(fake.WaitUntilWaiting(w2->tid));
  EXPECT_EQ(lock().InstalledLast(), 0x1010u);
  EXPECT_EQ(fake.Key(w2->tid, 0, 256, 27, 0), 1);
  Call exit2(fake);
  exit2.Run("POST", "/exam/exit");
  ASSERT_TRUE(w2->WaitDone());
  EXPECT_EQ(fake.unhooks, (std::vector<exam::HookHandle>{0x1000, 0x1010}));
}

TEST_F(ExamEndpoints, ExitRemovesTheHooksOfEveryOpenEnter) {
  Call a(fake), b(fake);
  auto wa = Enter(a);
  ASSERT_TRUE(fake.WaitUntilWaiting(wa->tid));
  auto wb = Enter(b);
  ASSERT_TRUE(fake.WaitUntilWaiting(wb->tid));
  EXPECT_EQ(lock().InstalledLast(), 0x1010u) << "the handle installed last";
  Call exit(fake);
  exit.Run("POST", "/exam/exit");
  ExpectOkReply(exit);
  EXPECT_TRUE(wa->WaitDone());
  EXPECT_TRUE(wb->WaitDone());
  std::vector<exam::HookHandle> removed = fake.unhooks;
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<exam::HookHandle>{0x1000, 0x1010}));
  EXPECT_EQ(fake.quitsPosted.size(), 2u);

  // Nothing is left: a second exit answers "ok" and removes and posts nothing more.
  Call again(fake);
  again.Run("POST", "/exam/exit");
  ExpectOkReply(again);
  EXPECT_EQ(fake.unhooks.size(), 2u);
  EXPECT_EQ(fake.quitsPosted.size(), 2u);
}

TEST_F(ExamEndpoints, SecondaryTaskbarsAreHiddenOnEnterAndShownOnExitAndGesture) {
  using Shows = std::vector<std::pair<exam::WindowHandle, int>>;
  fake.secondaryBars = {0x51, 0x52};
  for (const bool byGesture : {false, true}) {
    SCOPED_TRACE(byGesture ? "unlock gesture" : "exit");
    fake.shows.clear();
    Call enter(fake);
    auto w = Enter(enter);
    ASSERT_TRUE(fake.WaitUntilWaiting(w->tid));
    EXPECT_EQ(fake.shows, (Shows{{0x7a5c, 0}, {0x51, 0}, {0x52, 0}}));
    if (byGesture) {
      for (int i = 0; i < 3; ++i) fake.Key(w->tid, 0, 257, 0x91, 0x80);
      ASSERT_TRUE(w->WaitDone());
      fake.WaitTasks();
    } else {
      Call exit(fake);
      exit.Run("POST", "/exam/exit");
      ASSERT_TRUE(w->WaitDone());
    }
    EXPECT_EQ(fake.shows, (Shows{{0x7a5c, 0}, {0x51, 0}, {0x52, 0}, {0x7a5c, 5}, {0x51, 5}, {0x52, 5}}));
  }
  // The client's endpoint touches the primary taskbar only.
  fake.shows.clear();
  support::HandlerRun get;
  get.req.rawQuery = "action=hide";
  service::Router router;
  exam::SetupRouter(router, fake, fake.desk);
  get.Route(router, "GET", "/exam/taskbar");
  EXPECT_EQ(fake.shows, (Shows{{0x7a5c, 0}}));
  EXPECT_TRUE(fake.asyncShows.empty());
}

// The enter's wait looks for taskbar windows once per renewal period: one it
// has not seen (explorer restarted) is hidden without waiting for explorer;
// the primary taskbar the client showed through its endpoint is left alone.
TEST_F(ExamEndpoints, TheLockHidesNewTaskbarWindowsOnly) {
  using Shows = std::vector<std::pair<exam::WindowHandle, int>>;
  const std::string primaryLine = "new taskbar window hidden: Shell_TrayWnd";
  const std::string secondaryLine = "new taskbar window hidden: Shell_SecondaryTrayWnd";
  struct Case {
    const char* what;
    const char* clientAction;  // GET /exam/taskbar?action=... after enter, or nullptr
    exam::WindowHandle primaryNow;
    std::vector<exam::WindowHandle> secondariesNow;
    Shows hidden;  // ShowWindowAsync calls of the look
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {"nothing changed", nullptr, 0x7a5c, {0x51}, {}, {}},
      {"explorer restarted", nullptr, 0x8000, {0x61, 0x62}, {{0x8000, 0}, {0x61, 0}, {0x62, 0}},
       {primaryLine, secondaryLine, secondaryLine}},
      {"a monitor added", nullptr, 0x7a5c, {0x51, 0x63}, {{0x63, 0}}, {secondaryLine}},
      {"explorer down", nullptr, 0, {}, {}, {}},
      // While locked, the client's "show" is refused: a restarted explorer's taskbar is hidden all the same.
      {"client's show refused", "show", 0x7a5c, {0x51}, {}, {}},
      {"client's show refused, then explorer restarted", "show", 0x8000, {0x61}, {{0x8000, 0}, {0x61, 0}},
       {primaryLine, secondaryLine}},
      {"client hid it again, then explorer restarted", "hide", 0x8000, {0x51}, {{0x8000, 0}}, {primaryLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.NewTaskBars(0x7a5c, {0x51});
    Call enter(fake);
    auto w = Enter(enter);
    ASSERT_TRUE(fake.WaitUntilWaiting(w->tid));
    if (c.clientAction) {
      support::HandlerRun get;
      get.req.rawQuery = std::string("action=") + c.clientAction;
      service::Router router;
      exam::SetupRouter(router, fake, fake.desk);
      get.Route(router, "GET", "/exam/taskbar");
    }
    const size_t logsBefore = output.Logs().size();
    fake.asyncShows.clear();
    fake.NewTaskBars(c.primaryNow, c.secondariesNow);
    const size_t waits = fake.waitTimeouts.size();
    fake.Tick(w->tid);
    ASSERT_TRUE(fake.WaitFor([&] { return fake.waitTimeouts.size() > waits; }));
    EXPECT_EQ(fake.asyncShows, c.hidden);
    const std::vector<std::string> logs = output.Logs();
    EXPECT_EQ(std::vector<std::string>(logs.begin() + logsBefore, logs.end()), c.logs);

    // A window once seen is not hidden again by the next look.
    fake.asyncShows.clear();
    fake.Tick(w->tid);
    ASSERT_TRUE(fake.WaitFor([&] { return fake.waitTimeouts.size() > waits + 1; }));
    EXPECT_TRUE(fake.asyncShows.empty());

    Call exit(fake);
    exit.Run("POST", "/exam/exit");
    ASSERT_TRUE(w->WaitDone());
  }
}

TEST_F(ExamEndpoints, NoLookHidesATaskbarOnceUnlocked) {
  Call enter(fake);
  auto w = Enter(enter);
  ASSERT_TRUE(fake.WaitUntilWaiting(w->tid));
  // Exit stops the watch before it shows anything, so a look that runs after
  // it (here: one the system delivers before the quit message) hides nothing.
  lock().EndTaskBarWatch();
  fake.NewTaskBars(0x8000, {0x61});
  const size_t waits = fake.waitTimeouts.size();
  fake.Tick(w->tid);
  ASSERT_TRUE(fake.WaitFor([&] { return fake.waitTimeouts.size() > waits; }));
  EXPECT_TRUE(fake.asyncShows.empty());
  Call exit(fake);
  exit.Run("POST", "/exam/exit");
  ASSERT_TRUE(w->WaitDone());
  EXPECT_TRUE(fake.asyncShows.empty());
}

TEST_F(ExamEndpoints, AFailedHideOfANewTaskbarIsLogged) {
  Call enter(fake);
  auto w = Enter(enter);
  ASSERT_TRUE(fake.WaitUntilWaiting(w->tid));
  fake.asyncError = 1400;  // the window went away meanwhile
  fake.NewTaskBars(0x8000);
  const size_t waits = fake.waitTimeouts.size();
  fake.Tick(w->tid);
  ASSERT_TRUE(fake.WaitFor([&] { return fake.waitTimeouts.size() > waits; }));
  EXPECT_EQ(output.Logs(), (std::vector<std::string>{"now, start exam", "hide taskbar err error text 1400"}));
  Call exit(fake);
  exit.Run("POST", "/exam/exit");
  ASSERT_TRUE(w->WaitDone());
}

class TaskBarEndpoint : public ::testing::Test {
 protected:
  void SetUp() override { exam::SetupProcess(fake); }

  // Runs GET /exam/taskbar?<query> through the route table; returns whether a
  // reply was written.
  bool Get(const std::string& query) {
    service::Router router;
    exam::SetupRouter(router, fake, fake.desk);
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
