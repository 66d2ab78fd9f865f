#include "base/output.h"
#include "exam/debug_mode.h"
#include "exam/exam.h"
#include "exam/system.h"
#include "exam/winkey.h"
#include "settings.h"

namespace exam {

Gesture BuildGesture() {
  return Gesture{settings::unlockVk, settings::unlockFlags, static_cast<std::int32_t>(settings::unlockCount)};
}

void SetupProcess(System& system) {
  HookState& hs = TheHookState();
  hs.gesture = BuildGesture();
  hs.system.store(&system);
}

void SetupRouter(service::Router& router, System& system, base::Switches switches) {
  auto group = router.Group("/exam");
  group.GET("/taskbar", [&system](service::Context& c) { taskBar(c, system); });
  group.POST("/enter", [&system, switches = std::move(switches)](service::Context& c) {
    enterExamModel(c, system, switches);
  });
  group.POST("/exit", [&system](service::Context& c) { exitExamModel(c, system); });
}

void taskBar(service::Context& c, System& system) {
  const std::string action = c.Query("action");
  if (action == "hide") {
    if (auto err = ClientTaskBar(system, "hide")) base::LogLine("hide taskbar err", *err);
  } else if (action == "show") {
    if (auto err = ClientTaskBar(system, "show")) base::LogLine("show taskbar err", *err);
  }
  // no reply: the empty answer
}

void enterExamModel(service::Context&, System& system, const base::Switches& switches) {
  if (switches.MarkersHonoured() && DebugMode(system)) return;
  if (switches.Overridden(base::Override::ExamLock)) return;
  base::LogLine("now, start exam");
  // The primary taskbar and every secondary one; while the enter waits, a
  // taskbar window that appears (explorer restarted) is hidden too.
  if (auto err = HideTaskBarsForLock(system)) base::LogLine("hide taskbar err", *err);
  // Waits on this request's thread until exit or the unlock gesture posts it a
  // quit message; then the request gets the empty answer.
  BanWinKey(system);
}

void exitExamModel(service::Context& c, System& system) {
  EndTaskBarWatch();
  if (auto err = ShowTaskBarsAfterLock(system)) base::LogLine("show taskbar err", *err);
  ReleaseAll(system);
  c.JSON(service::Envelope{{"status", std::string("ok")}, {"result", std::string()}});
}

}  // namespace exam
