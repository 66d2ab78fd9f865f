#pragma once
#include "service/router.h"

namespace exam {

class System;  // exam/system.h: the operating-system operations this subsystem needs

// Called once when the process starts, before the banner.
void SetupProcess(System& system);
// Registers the "/exam" routes.
void SetupRouter(service::Router& router);

// The handlers, for tests.
void taskBar(service::Context& c);         // GET /exam/taskbar
void enterExamModel(service::Context& c);  // POST /exam/enter
void exitExamModel(service::Context& c);   // POST /exam/exit

}  // namespace exam
