#pragma once
// The four build-stamped texts, filled in by the build from git and the clock.
namespace ver {
extern const char* const Version;  // "1.1"
extern const char* const Time;     // YYYY-MM-DD/HH:MM:SS
extern const char* const BRANCH;
extern const char* const COMMIT;   // 40 lower-case hex digits
}  // namespace ver
