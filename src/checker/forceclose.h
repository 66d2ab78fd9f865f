#pragma once
// The rules of the forced close (POST /check/forceclosebannedapp): which
// process a tasklist line names, the process id forms and whether a process
// still exists; and, as the Windows service, which processes it may end.
#include <cstdint>
#include <string>
#include <string_view>

#include "checker/checker.h"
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

// As the Windows service (a CloseScope given), what becomes of one queued
// process. The service ends a process only when its id opens that very
// process, it runs in the caller's session, it is not critical, and either
// the session's user could end it with their own token or it is a banned
// program: its image name, or its executable's OriginalFilename where the
// scope has the scan's cache of them, is on a list the banned list cache
// holds fresh (matched as the scan matches). The checks and the end go
// through one open handle, so an id given to another process meanwhile is
// never ended.
enum class CloseOutcome {
  Ended,             // TerminateProcess succeeded
  EndFailed,         // TerminateProcess failed
  NotOpened,         // the id opens no process (it ended, or the open was refused)
  OtherProcess,      // the id opened a process of another id
  OtherSession,      // not in the caller's session, its session unknown, or no caller's session
  Critical,          // a critical process, or one whose criticality cannot be read
  NotTheCandidates,  // the session's user could not end it, and it is no banned program
};
// The rule alone, for a process already open: which refusal applies, or
// Ended when the process may be ended. NOW (wall-clock seconds) judges the
// lists' freshness. DETAIL, when given, receives why a check could not be made.
CloseOutcome JudgeClose(System& sys, ProcessToEnd& process, std::int32_t pid, const CloseScope& scope,
                        std::int64_t now, std::string* detail = nullptr);
// Opens the process PID, judges it and ends it (exit code kClosedExitCode)
// on the same handle; every outcome but Ended writes its log line.
CloseOutcome CloseInScope(System& sys, std::int32_t pid, const CloseScope& scope);

inline constexpr std::uint32_t kClosedExitCode = 1;
// STATUS_INVALID_INFO_CLASS: the system has no break-on-termination flag.
inline constexpr std::uint32_t kStatusInvalidInfoClass = 0xC0000003;

// The log lines of the processes the service leaves, each followed by the id
// (and, after it, the system's text when a check could not be made).
// Another session than the caller's (a service's, another user's), or none known.
inline constexpr const char* kOutOfScopeLine = "taskkill skipped: not in the caller's session, process";
// The id opens no process, or one of another id.
inline constexpr const char* kNotOpenedLine = "taskkill skipped: the process could not be opened, process";
inline constexpr const char* kOtherProcessLine = "taskkill skipped: the id now names another process, process";
// The candidate's own token could not end it, and it is no banned program.
inline constexpr const char* kNotTheCandidatesLine = "taskkill skipped: not the candidate's to end and not banned, process";
// Ending it would stop the system (or that cannot be read).
inline constexpr const char* kCriticalLine = "taskkill skipped: critical process, process";
// TerminateProcess refused.
inline constexpr const char* kEndFailedLine = "taskkill err: TerminateProcess failed, process";

}  // namespace checker
