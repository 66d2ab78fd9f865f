/*
 * Registers its route during static initialization through a namespace-scope object; the handler
 * and the thrower beneath it are both noinline, so each keeps its own frame when the exception's
 * stack is captured.
 */
#include "fault_route.h"

#include <stdexcept>
#include <string>

#include "extra_routes.h"
#include "service/context.h"
#include "service/router.h"

namespace bench {

namespace {

[[gnu::noinline]] void ThrowPlantedFault(const std::string& path) {
  throw std::runtime_error("planted handler fault on " + path);
}

[[gnu::noinline]] void ServePlantedFault(service::Context& c) {
  ThrowPlantedFault(c.Req().path);
  c.String("unreachable");
}

}  // namespace

void PlantFaultRoute(service::Router& router) { router.GET("/fault", ServePlantedFault); }

namespace {
const entry::RegisterRoutes planted(PlantFaultRoute);
}  // namespace

}  // namespace bench
