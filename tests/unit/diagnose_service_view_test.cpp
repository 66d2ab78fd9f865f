// --diagnose with the Windows service: the block the service writes into its
// log and how the console finds it, and whose view the console prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "diagnose/service_view.h"

namespace diagnose {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Checks how a diagnosis travels from the service to the console through a log. ServiceBlock
// frames a report with a begin line, which carries its byte count, and an end line;
// FindServiceBlock takes it out again from a given offset. AskService queries the service, hands
// over the URL, reads the log once, sends the control and then reads again until a new block
// appears or the time is up. FakeLink plays the service with scripted logs and a clock of its own,
// so no test waits in real time.
constexpr std::string_view kTime = "2026/12/18 03:00:00";

TEST(DiagnoseServiceBlock, FoundWholeAndOnlyOnceWritten) {
  const std::string report = "== Virtual machine check\nverdict: vm\n";
  // The count covers the report alone: 25 bytes for the first line and 12 for the second, line
  // breaks included, make 37.
  const std::string block = ServiceBlock(report, kTime);
  EXPECT_EQ(block, "2026/12/18 03:00:00 service diagnosis begins (service control 129): 37 bytes follow\n" + report +
                       "2026/12/18 03:00:00 service diagnosis ends\n");
  const std::string before = "2026/12/18 02:59:59 GPU:= X\n";
  EXPECT_EQ(FindServiceBlock(before + block + "later\n", 0), report);
  // The offset is inclusive: a block that starts exactly there is found.
  EXPECT_EQ(FindServiceBlock(before + block, before.size()), report);

  struct Case {
    std::string log;
    std::size_t from;
    // No value means that no whole block is there, which is also what a half-written one gives.
    std::optional<std::string> found;
  };
  const std::string older = ServiceBlock("old\n", kTime);
  // A report whose text holds the end line (a name from a list, say) is still read by its length.
  const std::string tricky = "kind: x\n2026/12/18 03:00:00 service diagnosis ends\nmore\n";
  // The begin line of block is 84 bytes long, so the cut at 90 leaves 6 of the 37 report bytes. In
  // the wrong count case, 9 bytes from "abc" run into the next begin line, no end line follows
  // them, and the search goes on to the real block.
  const Case cases[] = {
      {before, 0, std::nullopt},
      {block.substr(0, block.size() - 1), 0, std::nullopt},                // the end line not whole yet
      {block.substr(0, 90), 0, std::nullopt},                              // the report not whole yet
      {older + block, older.size(), report},                               // an earlier block is not this one
      {older, older.size(), std::nullopt},
      {ServiceBlock(tricky, kTime), 0, tricky},
      {ServiceBlock("no line break", kTime), 0, "no line break"},
      {"x service diagnosis begins (service control 129): 9 bytes follow\nabc\n" + block, 0, report},  // wrong count
      {"x service diagnosis begins (service control 129): lots\n" + block, 0, report},
  };
  for (const auto& c : cases) EXPECT_EQ(FindServiceBlock(c.log, c.from), c.found) << c.log;
}

TEST(DiagnoseServiceBlock, UrlFromTheRegistry) {
  // Builds the bytes of a registry string, UTF-16 little endian with a two-byte terminator: "ab"
  // becomes a 0 b 0 0 0. It works for ASCII only.
  auto sz = [](std::string_view ascii) {
    std::string out;
    // The braces make a string of these two characters; parentheses would mean a count and a fill
    // character.
    for (char c : ascii) out += std::string{c, '\0'};
    return out + std::string(2, '\0');
  };
  EXPECT_EQ(UrlFrom(base::MachineValue{1, sz("https://exam.example")}), "https://exam.example");
  // Type 2 is REG_EXPAND_SZ: the same bytes are refused, as only type 1, REG_SZ, is taken as a
  // URL.
  EXPECT_EQ(UrlFrom(base::MachineValue{2, sz("https://exam.example")}), "");
  EXPECT_EQ(UrlFrom(std::nullopt), "");
}

// The service and its log as a script: each ReadLog returns the next text.
class FakeLink : public ServiceLink {
 public:
  Status status{State::Running, {}};
  Outcome setUrl, control;
  // Must hold an entry before the first ReadLog, which takes front() unchecked. An entry without a
  // value is a log that cannot be read.
  std::deque<std::optional<std::string>> logs;  // the last one stays
  std::string logError = "Access denied.";
  std::vector<std::string> calls;
  std::chrono::steady_clock::time_point now{};

  Status Query() override {
    calls.push_back("Query");
    return status;
  }
  Outcome SetUrl(std::string_view url) override {
    calls.push_back("SetUrl " + std::string(url));
    return setUrl;
  }
  Outcome SendControl() override {
    calls.push_back("SendControl");
    return control;
  }
  std::optional<std::string> ReadLog(std::string& error) override {
    calls.push_back("ReadLog");
    error = logError;
    // Copied before the pop, which destroys the entry.
    std::optional<std::string> log = logs.front();
    if (logs.size() > 1) logs.pop_front();
    return log;
  }
  std::chrono::steady_clock::time_point Now() override { return now; }
  // Moves the clock at once. Time passes nowhere else, so a wait reaches its bound only by
  // sleeping between reads.
  void Sleep(std::chrono::milliseconds ms) override { now += ms; }
};

constexpr auto kBound = std::chrono::seconds(5);
constexpr std::string_view kLocal = "== This account's view, not the service's: ";

TEST(DiagnoseAskService, TheServicesBlockOnceItIsWritten) {
  FakeLink link;
  const std::string old = "x\n" + ServiceBlock("old report\n", kTime);
  // The first text is read before the control and fixes where the search starts, so the old report
  // in it is never taken for the answer. The next two hold no new block and make the console read
  // on.
  link.logs = {old, old, old + "GPU:= X\n", old + ServiceBlock("new report\n", kTime)};
  ServiceAnswer a = AskService(link, "https://exam.example", kBound);
  EXPECT_EQ(a.report, "new report\n");
  EXPECT_THAT(a.heading, StartsWith("== The running service's view"));
  // The last call, with an empty URL, clears the one set for this request; the rotated case below
  // sets none and has no such call.
  EXPECT_THAT(link.calls, ElementsAre("Query", "SetUrl https://exam.example", "ReadLog", "SendControl", "ReadLog",
                                      "ReadLog", "ReadLog", "SetUrl "));

  // A log rotated meanwhile: the block is in the new, shorter file.
  FakeLink rotated;
  // The search would start at byte 500, but the new file has only 132 bytes, so it must begin
  // again from the start.
  rotated.logs = {std::string(500, 'x'), ServiceBlock("fresh\n", kTime)};
  EXPECT_EQ(AskService(rotated, "", kBound).report, "fresh\n");
  EXPECT_THAT(rotated.calls, ElementsAre("Query", "SetUrl ", "ReadLog", "SendControl", "ReadLog"));
}

TEST(DiagnoseAskService, WhenTheServiceCannotBeAskedTheCallersViewIsLabelled) {
  using O = ServiceLink::Outcome;
  struct Case {
    std::string name;
    ServiceLink::Status status;
    O setUrl, control;
    // An unreadable log does not keep the control from being sent, and if the control is then
    // denied, the denial is the reason given.
    bool logReadable;
    std::string why;
    bool controlSent;
  };
  const ServiceLink::Status running{ServiceLink::State::Running, {}};
  const Case cases[] = {
      {"no service", {ServiceLink::State::NotInstalled, {}}, {}, {}, true,
       "no Pellomar service is installed here (a site with the launcher, whose service runs in the candidate's own "
       "account)",
       false},
      {"stopped", {ServiceLink::State::NotRunning, "state 1"}, {}, {}, true,
       "the service Pellomar is installed but not running (state 1)", false},
      {"no state", {ServiceLink::State::Unknown, "OpenService: Access denied."}, {}, {}, true,
       "the state of the service Pellomar cannot be read (OpenService: Access denied.)", false},
      {"no administrator (registry)", running, {O::Denied, "RegCreateKeyEx: Access denied."}, {}, true,
       "only administrators may ask the running service for its diagnosis (RegCreateKeyEx: Access denied.)", false},
      {"no administrator (control)", running, {}, {O::Denied, "OpenService: Access denied."}, false,
       "only administrators may ask the running service for its diagnosis (OpenService: Access denied.)", true},
      {"an older service", running, {}, {O::Failed, "ControlService: Invalid function."}, true,
       "the running service could not be asked (ControlService: Invalid function.)", true},
      {"no log to read", running, {}, {}, false, "the service's log cannot be read (Access denied.)", true},
      {"no block in time", running, {}, {}, true, "the service wrote no diagnosis into its log within 5 s", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLink link;
    link.status = c.status;
    link.setUrl = c.setUrl;
    link.control = c.control;
    // A single entry stays for every read, so "log\n" never gains a block and the wait runs out.
    link.logs = {c.logReadable ? std::optional<std::string>("log\n") : std::nullopt};
    ServiceAnswer a = AskService(link, "", kBound);
    EXPECT_EQ(a.report, std::nullopt);
    EXPECT_EQ(a.heading, std::string(kLocal) + c.why +
                             "; the checks run in this account, with its rights, its session and its proxy variables");
    // A service that is not running, or a refused URL, must end the request before any control
    // goes out.
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "SendControl"), c.controlSent ? 1 : 0);
    if (c.name == "no block in time") EXPECT_GE(link.now - std::chrono::steady_clock::time_point{}, kBound);
  }
}

}  // namespace
}  // namespace diagnose
