#pragma once
// The exam lock's wiring: the process set-up, the "/exam" routes and the
// handlers behind them.
#include "base/temp_dir.h"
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
void SetupRouter(service::Router& router, System& system, base::Markers markers = base::Markers::Honoured);

// The handlers.
void taskBar(service::Context& c, System& system);         // GET /exam/taskbar
// POST /exam/enter; with markers honoured, zel.debug makes it do nothing.
void enterExamModel(service::Context& c, System& system, base::Markers markers = base::Markers::Honoured);
void exitExamModel(service::Context& c, System& system);   // POST /exam/exit

}  // namespace exam
