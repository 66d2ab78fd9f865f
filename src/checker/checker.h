#pragma once
#include "service/router.h"

namespace checker {

class System;  // checker/system.h: the operating-system operations this subsystem needs

// Called once when the process starts, before the banner.
void SetupProcess(System& system);
// Registers the "/check" routes.
void SetupRouter(service::Router& router);

}  // namespace checker
