#pragma once
// The console's way to the running service for --diagnose (diagnose/service_view.h).
#include <memory>

#include "diagnose/service_view.h"

namespace win {

// The link over the Service Control Manager, HKLM\Software\Pellomar and the
// service's log file; never null.
std::unique_ptr<diagnose::ServiceLink> MakeServiceLink();

}  // namespace win
