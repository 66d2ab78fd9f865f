#pragma once
// The console's way to the running service for --diagnose (diagnose/service_view.h).
#include <memory>

#include "diagnose/service_view.h"

namespace win {

std::unique_ptr<diagnose::ServiceLink> MakeServiceLink();

}  // namespace win
