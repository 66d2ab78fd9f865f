#pragma once
// The HTTP layer's mode: debug, release or test, from PELLOMAR_MODE.
#include <optional>
#include <string>
#include <string_view>

namespace service {

enum class Mode { Debug, Release, Test };

inline constexpr const char* kModeVariable = "PELLOMAR_MODE";

// "" means debug; "debug", "release", "test" exactly; anything else nullopt.
std::optional<Mode> ParseMode(std::string_view value);
// The word ParseMode takes for the mode.
std::string_view ModeName(Mode mode);
// The message for an unknown value.
std::string BadModeMessage(std::string_view value);

// Reads the variable once. On an unknown value writes the message to standard
// error and ends the process with status 2.
void InitModeFromEnvironment();
Mode CurrentMode();
void SetMode(Mode mode);

// The two warning blocks written when a server is created in debug mode.
std::string DebugWarnings();

}  // namespace service
