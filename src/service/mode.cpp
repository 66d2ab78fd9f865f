/*
 * Keeps the process-wide mode and turns the environment variable into it. Until
 * InitModeFromEnvironment or SetMode has run, readers see debug. The value is parsed before it is
 * stored, so an unknown word ends the process with the mode untouched.
 */
#include "service/mode.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "base/output.h"

namespace service {

namespace {
// Atomic, so threads may read the mode while another sets it.
std::atomic<Mode> g_mode{Mode::Debug};
}

std::optional<Mode> ParseMode(std::string_view value) {
  if (value.empty() || value == "debug") return Mode::Debug;
  if (value == "release") return Mode::Release;
  if (value == "test") return Mode::Test;
  return std::nullopt;
}

std::string_view ModeName(Mode mode) {
  switch (mode) {
    case Mode::Debug: return "debug";
    case Mode::Release: return "release";
    case Mode::Test: return "test";
  }
  return "debug";
}

std::string BadModeMessage(std::string_view value) {
  return std::string("pellomar: ") + kModeVariable + " is \"" + std::string(value) +
         "\", which is not a mode; the accepted modes are \"debug\", \"release\" and \"test\"\n";
}

void InitModeFromEnvironment() {
  const char* raw = std::getenv(kModeVariable);
  // An unset variable is treated as an empty one, and a string_view must not be built from a null
  // pointer.
  std::string_view value = raw ? raw : "";
  auto mode = ParseMode(value);
  if (!mode) {
    base::Write(base::Stream::Err, BadModeMessage(value));
    // Flushed before the exit so the message can get out, with a time limit on the wait.
    base::FlushOutputFor(std::chrono::seconds(5));
    std::exit(2);
  }
  g_mode = *mode;
}

Mode CurrentMode() { return g_mode; }
void SetMode(Mode mode) { g_mode = mode; }

std::string DebugWarnings() {
  const std::string prefix = "[PELLOMAR-debug] ";
  return prefix +
         "[WARNING] The server was created with the request logger and the failure recovery already attached.\n"
         "\n" +
         prefix +
         "[WARNING] The HTTP layer runs in \"debug\" mode. Switch to \"release\" mode in production.\n"
         " - using env:\tset " + kModeVariable + "=release\n"
         " - using code:\tservice::SetMode(service::Mode::Release)\n"
         "\n";
}

}  // namespace service
