#include "checker/forceclose.h"

#include <bit>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "checker/checks.h"
#include "base/ascii.h"
#include "base/output.h"

namespace checker {

namespace {

int g_processors = 0;

constexpr const char* kProtected[] = {"sunloginclient", "todesk", "hwmirror"};
constexpr std::uint32_t kStillActive = 259;
constexpr std::uint32_t kErrorAccessDenied = 5;

std::string CsvError(int startLine, int line, int column, const char* what) {
  std::string pos = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
  if (startLine != line) return "record on line " + std::to_string(startLine) + "; parse error on " + pos;
  return "parse error on " + pos;
}

}  // namespace

void TakeProcessorCount(System& sys) { g_processors = CountProcessors(sys); }

int ProcessorCount() { return g_processors; }

Result<std::vector<std::vector<std::string>>> ParseCsv(std::string_view text) {
  // Split into lines, each without its line break ("\r\n" counts as one break).
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  std::vector<std::vector<std::string>> records;
  size_t expected = 0;
  for (size_t li = 0; li < lines.size(); ++li) {
    if (lines[li].empty()) continue;  // blank lines are skipped
    int startLine = static_cast<int>(li) + 1;
    std::vector<std::string> record;
    std::string_view line = lines[li];
    size_t pos = 0;  // position in the current line
    for (;;) {
      std::string field;
      if (pos >= line.size() || line[pos] != '"') {
        size_t comma = line.find(',', pos);
        std::string_view raw = line.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        if (size_t q = raw.find('"'); q != std::string_view::npos)
          return Fail(CsvError(startLine, static_cast<int>(li) + 1, static_cast<int>(pos + q + 1),
                               "bare \" in non-quoted-field"));
        record.emplace_back(raw);
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
        continue;
      }
      // A quoted field: may hold commas, doubled quotes and line breaks.
      ++pos;
      bool fieldDone = false, recordDone = false;
      while (!fieldDone) {
        size_t q = line.find('"', pos);
        if (q != std::string_view::npos) {
          field.append(line.substr(pos, q - pos));
          pos = q + 1;
          if (pos < line.size() && line[pos] == '"') {
            field += '"';
            ++pos;
          } else if (pos < line.size() && line[pos] == ',') {
            ++pos;
            fieldDone = true;
          } else if (pos >= line.size()) {
            fieldDone = recordDone = true;
          } else {
            return Fail(CsvError(startLine, static_cast<int>(li) + 1, static_cast<int>(pos + 1),
                                 "extraneous or missing \" in quoted-field"));
          }
        } else if (li + 1 < lines.size()) {
          field.append(line.substr(pos));
          field += '\n';
          line = lines[++li];
          pos = 0;
        } else {
          return Fail(CsvError(startLine, static_cast<int>(li) + 1, static_cast<int>(line.size() + 1),
                               "extraneous or missing \" in quoted-field"));
        }
      }
      record.push_back(std::move(field));
      if (recordDone) break;
    }
    if (records.empty()) expected = record.size();
    else if (record.size() != expected)
      return Fail("record on line " + std::to_string(startLine) + ": wrong number of fields");
    records.push_back(std::move(record));
  }
  return records;
}

std::string pidToName(std::string_view cs) {
  auto records = ParseCsv(cs);
  if (!records) {
    base::LogLine("pidToName", records.error().text);
    return "";
  }
  if (records->empty() || records->back().empty()) return "";
  std::string name = records->back().front();
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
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

std::string QuoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char ch : arg) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    if (ch == '"') out.append(backslashes * 2 + 1, '\\');  // each backslash doubled, then the quote escaped
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += ch;
  }
  out.append(backslashes * 2, '\\');  // before the closing quote
  out += '"';
  return out;
}

int CountProcessors(System& sys) {
  if (auto mask = sys.ProcessAffinityMask()) {
    int bits = std::popcount(*mask);
    if (bits != 0) return bits;
  }
  return static_cast<int>(sys.SystemProcessorCount());
}

std::uint64_t getMemory() {
  auto total = CurrentSystem().TotalPhysicalMemory();
  return total ? *total >> 20 : 0;
}

void wininfo(service::Context& c) {
  double mem = static_cast<double>(getMemory()) * 0.0009765625;
  c.JSON({{"status", std::string("ok")}, {"cpu_num", std::int64_t{ProcessorCount()}}, {"mem", mem}});
}

void forceCloseBannedAPP(service::Context& c) {
  System& ops = CurrentSystem();
  std::string pids = c.PostForm("pids");
  if (pids.empty()) {
    c.JSON({{"status", std::string("error")}, {"result", std::string("need pids")}});
    return;
  }
  std::vector<std::string> pieces;
  for (size_t start = 0;;) {
    size_t comma = pids.find(',', start);
    pieces.push_back(pids.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }

  std::vector<std::string> afterClearPids;
  std::vector<std::string> nameForUnStopedProcs;
  for (const std::string& pid : pieces) {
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
