#pragma once
// POST /check/forceclosebannedapp and GET /check/wininfo: closing processes by
// id with the system's tasklist.exe and taskkill.exe, and the machine's
// processor count and memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/error.h"
#include "checker/system.h"
#include "service/context.h"

namespace checker {

// --- rules
// The image name in tasklist's CSV output: first field of the last record,
// without one trailing lower-case ".exe"; "" when there is no record or the
// output cannot be parsed (then a "pidToName" log line says why).
std::string pidToName(std::string_view cs);
// CSV records by the usual rules; nullopt and the error text on a parse error.
Result<std::vector<std::vector<std::string>>> ParseCsv(std::string_view text);
// "+12", "-3", "7": the number; any other form 0; beyond the 32-bit range the nearest bound.
std::int32_t ParsePid(std::string_view text);
// Whether a process with this id exists, by the rules for 0, negatives,
// ids that are not multiples of 4, and an open-for-query.
bool ProcessExists(std::int32_t pid, System& sys);
// One argument quoted so that the Windows command-line rules give it back unchanged.
std::string QuoteWindowsArgument(std::string_view arg);
// The processor count: bits of the 32-bit affinity mask, else the system's count.
int CountProcessors(System& sys);
// Takes the processor count once, when the process starts.
void TakeProcessorCount(System& sys);
// Total physical memory in whole MiB, 0 when the query fails.
std::uint64_t getMemory();
// The processor count taken at start.
int ProcessorCount();

// --- the endpoints
void forceCloseBannedAPP(service::Context& c);
void wininfo(service::Context& c);

}  // namespace checker
