#pragma once
// Routes a program built from main.cpp serves beside the product's own. The
// product registers none; a test build links a file that registers its routes
// before main runs (bench/fault_route.cpp in the pellomar_fault target).
#include <vector>

namespace service { class Router; }

namespace entry {

using RouteSetup = void (*)(service::Router&);

// The registered routes, in registration order (defined in main.cpp).
std::vector<RouteSetup>& ExtraRoutes();

// A namespace-scope object of this type registers SETUP during start-up.
struct RegisterRoutes {
  explicit RegisterRoutes(RouteSetup setup) { ExtraRoutes().push_back(setup); }
};

}  // namespace entry
