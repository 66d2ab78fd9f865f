#pragma once
// The exam lock's wiring: the process set-up, the "/exam" routes and the
// handlers behind them.
#include "base/switches.h"
#include "exam/desk.h"
#include "exam/lock.h"
#include "service/router.h"

namespace exam {

class System;  // exam/system.h: the operating-system operations this subsystem needs

// The unlock gesture of this build (PELLOMAR_UNLOCK_*).
Gesture BuildGesture();

// Called once when the process starts, before the banner. The lock keeps
// nothing process-wide (each LocalDesk owns its lock, with the build's
// gesture), so there is nothing to set up for it.
void SetupProcess(System& system);
// Registers the "/exam" routes; their handlers lock through this Desk and
// test the debug marker through this System.
void SetupRouter(service::Router& router, System& system, Desk& desk, base::Switches switches = {});

// The caller of a request, for the Desk.
Caller CallerOf(const service::Context& c);

// The handlers.
// GET /exam/taskbar. While an exam is locked, "show" is refused (403, the log
// line kShowRefusedLine) and changes nothing: only exit, the unlock gesture
// and an administrator's unlock open the lock.
void taskBar(service::Context& c, Desk& desk);
inline constexpr const char* kShowRefusedLine = "taskbar show refused: the exam is locked";
// POST /exam/enter; it does nothing when zel.debug is present (in a build that
// honours markers) or the override ExamLock is 0.
void enterExamModel(service::Context& c, System& system, Desk& desk, const base::Switches& switches = {});
void exitExamModel(service::Context& c, Desk& desk);   // POST /exam/exit

}  // namespace exam
