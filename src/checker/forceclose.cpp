// POST /check/forceclosebannedapp: closing processes by id with the system's
// tasklist.exe and taskkill.exe.
#include "checker/forceclose.h"

#include <limits>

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

bool InCloseScope(System& sys, std::int32_t pid, const std::optional<CloseScope>& scope) {
  if (!scope) return true;
  if (!scope->session) return false;
  Result<std::uint32_t> session = sys.ProcessSessionId(pid);
  return session && *session == *scope->session;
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
    if (!InCloseScope(ops, ParsePid(pid), scope)) {
      base::LogLine(kOutOfScopeLine, pid);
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
