// POST /check/forceclosebannedapp: closing processes by id with the system's
// tasklist.exe and taskkill.exe, or, as the Windows service, within the
// caller's reach by the service itself.
#include "checker/forceclose.h"

#include <limits>
#include <memory>
#include <set>

#include "checker/checker.h"
#include "checker/checks.h"
#include "checker/csv.h"
#include "checker/text.h"
#include "base/ascii.h"
#include "base/output.h"

namespace checker {

namespace {

constexpr const char* kProtected[] = {"sunloginclient", "todesk", "hwmirror"};
constexpr std::uint32_t kStillActive = 259;
constexpr std::uint32_t kErrorAccessDenied = 5;

}  // namespace

std::string pidToName(std::string_view cs) {
  auto records = ParseCsv(cs);
  if (!records) {
    base::LogLine("pidToName", records.error().text);
    return "";
  }
  if (records->empty() || records->back().empty()) return "";
  return std::string(WithoutExe(records->back().front()));
}

std::int32_t ParsePid(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  std::int64_t value = 0;
  bool overflow = false;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return 0;
    if (!overflow) {
      value = value * 10 + (ch - '0');
      if (value > (std::int64_t{1} << 31)) overflow = true;
    }
  }
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (negative) return overflow || -value < lo ? lo : static_cast<std::int32_t>(-value);
  return overflow || value > hi ? hi : static_cast<std::int32_t>(value);
}

bool ProcessExists(std::int32_t pid, System& sys) {
  if (pid == 0) return true;
  if (pid < 0) return false;
  if (pid % 4 != 0) {
    auto ids = ProcessIds(sys);
    if (!ids) return false;
    for (std::int32_t id : *ids)
      if (id == pid) return true;
    return false;
  }
  ProcessQuery q = sys.QueryProcess(pid);
  if (q.openError != 0) return q.openError == kErrorAccessDenied;
  return q.exitCodeRead && q.exitCode == kStillActive;
}

namespace {

// The file name of an image path (after its last backslash or slash), as a
// process snapshot names the process.
std::string_view FileNameOf(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void AddDetail(std::string* detail, std::string_view what, const Error& error) {
  if (!detail) return;
  if (!detail->empty()) *detail += "; ";
  *detail += std::string(what) + ": " + error.text;
}

// Whether the process's executable is on one of the lists the cache holds
// fresh at NOW, by its image name or, with the scope's cache of them, its
// OriginalFilename.
bool IsBannedProgram(System& sys, ProcessToEnd& process, const CloseScope& scope, std::int64_t now,
                     std::string* detail) {
  if (!scope.banList) return false;
  std::set<std::string> banned;
  for (const std::string& list : scope.banList->FreshLists(now)) banned.merge(BannedNames(list));
  if (banned.empty()) return false;
  Result<ImageFile> image = process.Image();
  if (!image) {
    AddDetail(detail, "image", image.error());
    return false;
  }
  if (banned.contains(NormalisedName(FileNameOf(image->path)))) return true;
  if (!scope.originalNames) return false;
  Result<std::string> original = scope.originalNames->Lookup(sys, *image);
  if (!original) {
    AddDetail(detail, "OriginalFilename", original.error());
    return false;
  }
  return !original->empty() && banned.contains(NormalisedName(*original));
}

}  // namespace

CloseOutcome JudgeClose(System& sys, ProcessToEnd& process, std::int32_t pid, const CloseScope& scope,
                        std::int64_t now, std::string* detail) {
  if (process.Id() != pid) return CloseOutcome::OtherProcess;
  if (!scope.session) return CloseOutcome::OtherSession;
  Result<std::uint32_t> session = process.SessionId();
  if (!session) {
    AddDetail(detail, "session", session.error());
    return CloseOutcome::OtherSession;
  }
  if (*session != *scope.session) return CloseOutcome::OtherSession;
  // Never a process whose end stops the system, whoever could end it.
  // A flag that cannot be read counts as set, except on a system that has no
  // such flag (it knows no critical processes: Wine).
  Result<bool> critical = process.Critical();
  if (!critical && critical.error().code != kStatusInvalidInfoClass) {
    AddDetail(detail, "break on termination", critical.error());
    return CloseOutcome::Critical;
  }
  if (critical && *critical) return CloseOutcome::Critical;
  // What the candidate could end from their own desktop, the console
  // program's taskkill among them.
  Result<bool> userMayEnd = process.UserMayEnd(*scope.session);
  if (userMayEnd && *userMayEnd) return CloseOutcome::Ended;
  if (!userMayEnd) AddDetail(detail, "access check", userMayEnd.error());
  // A banned program, even one the candidate started elevated; never a
  // program of another account (a service's, or SYSTEM's in this session,
  // such as a proctoring agent's), whatever a list names.
  if (IsBannedProgram(sys, process, scope, now, detail)) {
    Result<bool> candidates = process.RunsAsSessionUser(*scope.session);
    if (candidates && *candidates) return CloseOutcome::Ended;
    AddDetail(detail, "account", candidates ? Error{"not the session's user"} : candidates.error());
  }
  return CloseOutcome::NotTheCandidates;
}

CloseOutcome CloseInScope(System& sys, std::int32_t pid, const CloseScope& scope) {
  if (!scope.session) {
    base::LogLine(kOutOfScopeLine, pid);
    return CloseOutcome::OtherSession;
  }
  Result<std::unique_ptr<ProcessToEnd>> opened = sys.OpenProcessToEnd(pid);
  if (!opened) {
    base::LogLine(kNotOpenedLine, pid, opened.error().text);
    return CloseOutcome::NotOpened;
  }
  ProcessToEnd& process = **opened;
  std::string detail;
  CloseOutcome outcome = JudgeClose(sys, process, pid, scope, sys.WallClockSeconds(), &detail);
  const char* line = nullptr;
  switch (outcome) {
    case CloseOutcome::Ended: {
      std::uint32_t error = process.Terminate(kClosedExitCode);
      if (error == 0) return outcome;
      base::LogLine(kEndFailedLine, pid, sys.ErrorText(error));
      return CloseOutcome::EndFailed;
    }
    case CloseOutcome::OtherProcess: line = kOtherProcessLine; break;
    case CloseOutcome::OtherSession: line = kOutOfScopeLine; break;
    case CloseOutcome::Critical: line = kCriticalLine; break;
    case CloseOutcome::NotTheCandidates: line = kNotTheCandidatesLine; break;
    case CloseOutcome::EndFailed:
    case CloseOutcome::NotOpened: break;  // not a verdict of the rule
  }
  if (!line) return outcome;
  if (detail.empty()) base::LogLine(line, pid);
  else base::LogLine(line, pid, detail);
  return outcome;
}

void forceCloseBannedAPP(service::Context& c, System& ops, const std::optional<CloseScope>& scope) {
  std::string pids = c.PostForm("pids");
  if (pids.empty()) {
    c.JSON({{"status", std::string("error")}, {"result", std::string("need pids")}});
    return;
  }
  std::vector<std::string> afterClearPids;
  std::vector<std::string> nameForUnStopedProcs;
  for (std::string_view piece : base::Split(pids, ',')) {
    const std::string pid(piece);
    base::LogLine("windows进入 tasklist 命令...............");
    ProgramRun run = ops.RunSystemProgram("tasklist.exe", {"/fi", "pid eq " + pid, "/fo", "CSV", "/NH"}, true);
    if (!run.started || run.exitCode != 0) {
      base::LogLine("tasklist err:", run.started ? "exit status " + std::to_string(run.exitCode) : run.error);
      return;  // nothing is closed and no reply is written
    }
    bool isProtected = false;
    for (const char* name : kProtected) {
      if (base::Lower(pidToName(run.output)).find(name) != std::string::npos) {
        base::ConsoleLine("xxx检测到向日葵等,需要手动删除xxx", pid);
        nameForUnStopedProcs.emplace_back(name);
        isProtected = true;
        break;
      }
    }
    if (!isProtected) afterClearPids.push_back(pid);
  }

  for (const std::string& pid : afterClearPids) {
    if (!ProcessExists(ParsePid(pid), ops)) continue;
    if (scope) {
      CloseInScope(ops, ParsePid(pid), *scope);
      continue;
    }
    ProgramRun run = ops.RunSystemProgram("taskkill.exe", {"/f", "/pid", pid}, false);
    if (!run.started || run.exitCode != 0) {
      base::LogLine("taskkill err: .Maybe the user has closeed the app.",
                       run.started ? "exit status " + std::to_string(run.exitCode) : run.error);
    }
  }

  if (nameForUnStopedProcs.empty()) {
    c.JSON({{"status", std::string("ok")}});
    return;
  }
  c.JSON({{"status", std::string("error")}, {"result", nameForUnStopedProcs}});
  std::string listed = "[";
  for (size_t i = 0; i < nameForUnStopedProcs.size(); ++i) {
    if (i) listed += ' ';
    listed += nameForUnStopedProcs[i];
  }
  listed += ']';
  base::LogLine("NameAndPid-bbbbbbbbbbbbbbbbbbbbbbbbbbbbb", listed);
}

}  // namespace checker
