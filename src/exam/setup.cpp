#include "exam/exam.h"
#include "exam/system.h"
#include "exam/winkey.h"
#include "base/output.h"

namespace exam {

namespace {
System* g_system = nullptr;
}

void SetupProcess(System& system) {
  g_system = &system;
  SetHookSystem(&system);
}

void SetupRouter(service::Router& router) {
  auto group = router.Group("/exam");
  group.GET("/taskbar", taskBar);
  group.POST("/enter", enterExamModel);
  group.POST("/exit", exitExamModel);
}

void taskBar(service::Context& c) {
  const std::string action = c.Query("action");
  if (action == "hide") {
    if (auto err = HandleTaskBar(*g_system, "hide")) base::LogLine("hide taskbar err", *err);
  } else if (action == "show") {
    if (auto err = HandleTaskBar(*g_system, "show")) base::LogLine("show taskbar err", *err);
  }
  // no reply: the empty answer
}

void enterExamModel(service::Context&) {
  if (g_system->DebugMode()) return;
  base::LogLine("now, start exam");
  if (auto err = HandleTaskBar(*g_system, "hide")) base::LogLine("hide taskbar err", *err);
  // Waits on this request's thread until exit or the unlock gesture posts it a
  // quit message; then the request gets the empty answer.
  BanWinKey(*g_system);
}

void exitExamModel(service::Context& c) {
  if (auto err = HandleTaskBar(*g_system, "show")) base::LogLine("show taskbar err", *err);
  ReleaseAll(*g_system);
  c.JSON(service::Envelope{{"status", std::string("ok")}, {"result", std::string()}});
}

}  // namespace exam
