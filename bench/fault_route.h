#pragma once
// A test-only route whose handler fails: GET /fault throws from two calls
// deep, so the failure report's stack trace has functions of ours to name.
// Built only with -DPELLOMAR_FAULT_ROUTE=ON (bench/run.sh's report build).
namespace service { class Router; }

namespace bench {
void PlantFaultRoute(service::Router& router);
}
