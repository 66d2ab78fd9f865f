#pragma once
// The rules of the forced close (POST /check/forceclosebannedapp): which
// process a tasklist line names, the process id forms and whether a process
// still exists.
#include <cstdint>
#include <string>
#include <string_view>

#include "checker/system.h"

namespace checker {

// The image name in tasklist's CSV output: first field of the last record,
// without one trailing lower-case ".exe"; "" when there is no record or the
// output cannot be parsed (then a "pidToName" log line says why).
std::string pidToName(std::string_view cs);
// "+12", "-3", "7": the number; any other form 0; beyond the 32-bit range the nearest bound.
std::int32_t ParsePid(std::string_view text);
// Whether a process with this id exists, by the rules for 0, negatives,
// ids that are not multiples of 4, and an open-for-query.
bool ProcessExists(std::int32_t pid, System& sys);
// The log line of a process that the forced close leaves, since it runs in
// another session than the caller's (a service's, another user's).
inline constexpr const char* kOutOfScopeLine = "taskkill skipped: not in the caller's session, process";

}  // namespace checker
