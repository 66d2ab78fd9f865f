#pragma once
// The exam lock's wiring: the process set-up, the "/exam" routes and the
// handlers behind them.
#include "base/switches.h"
#include "exam/winkey.h"
#include "service/router.h"

namespace exam {

class System;  // exam/system.h: the operating-system operations this subsystem needs

// The unlock gesture of this build (PELLOMAR_UNLOCK_*).
Gesture BuildGesture();

// Called once when the process starts, before the banner: gives the hook
// procedure its System and the build's gesture.
void SetupProcess(System& system);
// Registers the "/exam" routes; their handlers use this System.
void SetupRouter(service::Router& router, System& system, base::Switches switches = {});

// The handlers.
void taskBar(service::Context& c, System& system);         // GET /exam/taskbar
// POST /exam/enter; it does nothing when zel.debug is present (in a build that
// honours markers) or the override ExamLock is 0.
void enterExamModel(service::Context& c, System& system, const base::Switches& switches = {});
void exitExamModel(service::Context& c, System& system);   // POST /exam/exit

}  // namespace exam
