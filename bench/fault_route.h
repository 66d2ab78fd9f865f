#pragma once
// A test-only route whose handler fails: GET /fault throws from two calls
// deep, so the failure report's stack trace has functions of ours to name.
// Linked only into the pellomar_fault target (fault/pellomar.exe, bench/run.sh
// --report), where it registers itself with main.cpp's extra routes.
namespace service { class Router; }

namespace bench {
void PlantFaultRoute(service::Router& router);
}
