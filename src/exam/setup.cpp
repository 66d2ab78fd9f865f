/*
 * Registers the /exam routes and turns their requests into calls on one shared Desk. Enter holds
 * its request open for as long as the lock lasts, so exit has to arrive as a separate request
 * meanwhile. Taskbar errors go to the log and never reach the client.
 */
#include "base/output.h"
#include "exam/debug_mode.h"
#include "exam/exam.h"
#include "exam/system.h"
#include "exam/lock.h"
#include "settings.h"

namespace exam {

Gesture BuildGesture() {
  return Gesture{settings::unlockVk, settings::unlockFlags, static_cast<std::int32_t>(settings::unlockCount)};
}

void SetupProcess(System&) {}

void SetupRouter(service::Router& router, System& system, Desk& desk, base::Switches switches) {
  auto group = router.Group("/exam");
  group.GET("/taskbar", [&desk](service::Context& c) { taskBar(c, desk); });
  // The parameter dies when SetupRouter returns, so the closure owns its switches; system and desk
  // are held by reference and must outlive the handlers.
  group.POST("/enter", [&system, &desk, switches = std::move(switches)](service::Context& c) {
    enterExamModel(c, system, desk, switches);
  });
  group.POST("/exit", [&desk](service::Context& c) { exitExamModel(c, desk); });
}

Caller CallerOf(const service::Context& c) { return {c.Req().localEndpoint, c.Req().remoteEndpoint}; }

void taskBar(service::Context& c, Desk& desk) {
  const std::string action = c.Query("action");
  if (action == "hide") {
    if (auto err = desk.TaskBar(CallerOf(c), "hide")) base::LogLine("hide taskbar err", *err);
  } else if (action == "show") {
    // Only show is refused during a lock; hide still goes through to the desk.
    if (desk.Locked()) {
      base::LogLine(kShowRefusedLine);
      c.SetStatus(403);
      c.SetHeader("Content-Type", "text/plain; charset=utf-8");
      c.Reply("403 Forbidden");
      return;
    }
    if (auto err = desk.TaskBar(CallerOf(c), "show")) base::LogLine("show taskbar err", *err);
  }
  // no reply: the empty answer
}

void enterExamModel(service::Context& c, System& system, Desk& desk, const base::Switches& switches) {
  // Either early return answers at once, empty and without locking; DebugMode is consulted only
  // when markers are honoured.
  if (switches.MarkersHonoured() && DebugMode(system)) return;
  if (switches.Overridden(base::Override::ExamLock)) return;
  base::LogLine("now, start exam");
  // Returns when exit, the unlock gesture or the end of the lock ends it;
  // then the request gets the empty answer.
  desk.Lock(CallerOf(c));
}

void exitExamModel(service::Context& c, Desk& desk) {
  desk.Unlock(CallerOf(c));
  c.JSON(service::Envelope{{"status", std::string("ok")}, {"result", std::string()}});
}

}  // namespace exam
