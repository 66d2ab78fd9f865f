// The forced close of banned applications, with scripted operating-system
// operations.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "checker/forceclose.h"
#include "checker_fake.h"
#include "support/handler_run.h"

namespace checker {
namespace {
using support::OutputCapture;

using fake::FakeSystem;

// Scripts tasklist and taskkill by the pid piece: tasklist answers "no match"
// and taskkill succeeds unless told otherwise.
struct Tools {
  // Keyed by the piece of the pids field exactly as it was sent, not by a number, so "junk" and ""
  // are valid keys beside "400".
  std::map<std::string, ProgramRun> tasklist;
  std::map<std::string, ProgramRun> taskkill;

  // The hook keeps a pointer to this object, so Tools must stay in place for as long as sys may
  // run a program. The maps are searched at the time of each call, which lets a test fill them
  // after Install.
  void Install(FakeSystem& sys) {
    sys.program = [this](const std::string& call, bool capture) {
      const std::string listPrefix = "tasklist.exe|/fi|pid eq ";
      if (call.starts_with(listPrefix)) {
        EXPECT_TRUE(capture);
        std::string rest = call.substr(listPrefix.size());
        EXPECT_TRUE(rest.ends_with("|/fo|CSV|/NH")) << call;
        // Cuts the fixed tail off again: "400|/fo|CSV|/NH" leaves "400", the key into the map.
        std::string piece = rest.substr(0, rest.size() - std::string("|/fo|CSV|/NH").size());
        auto it = tasklist.find(piece);
        return it == tasklist.end()
                   ? ProgramRun{true, 0, "INFO: No tasks are running which match the specified criteria.\r\n", ""}
                   : it->second;
      }
      // Every call that does not begin with the tasklist prefix is handled as a taskkill, and its
      // output must not be captured because only the exit status is of interest.
      EXPECT_FALSE(capture);
      std::string piece = call.substr(std::string("taskkill.exe|/f|/pid|").size());
      auto it = taskkill.find(piece);
      return it == taskkill.end() ? ProgramRun{true, 0, "", ""} : it->second;
    };
  }
};

// Builds one successful tasklist record. The fields of ProgramRun are, in order, whether the
// program started, its exit status, its output and the text of a start error.
ProgramRun Listed(const std::string& image, const std::string& pid) {
  return {true, 0, "\"" + image + "\",\"" + pid + "\",\"Console\",\"1\",\"7,220 K\"\r\n", ""};
}

// The name is the first field of the last record, less a final lower-case ".exe". Output that is
// not well-formed CSV gives an empty name and exactly one log line, while an empty output gives an
// empty name silently.
TEST(PidToName, TasklistOutputs) {
  OutputCapture out;
  struct Case {
    std::string cs;
    std::string name;
    bool logged;
  } cases[] = {
      {"\"ToDesk.exe\",\"1234\",\"Console\",\"1\",\"7,220 K\"\r\n", "ToDesk", false},
      {"\"a.exe\",\"1\",\"C\",\"1\",\"1 K\"\n\"Chat.exe\",\"2\",\"C\",\"1\",\"2 K\"\n", "Chat", false},  // last record
      {"\"APP.EXE\",\"9\"\r\n", "APP.EXE", false},            // only lower-case ".exe" goes
      {"\r\n\r\n\"x.exe\",\"9\"\r\n\r\n", "x", false},         // blank lines skipped
      {"\"say \"\"hi\"\".exe\",\"9\"", "say \"hi\"", false},  // doubled quotes, no final line break
      {"INFO: No tasks are running which match the specified criteria.\r\n",
       "INFO: No tasks are running which match the specified criteria.", false},
      {"", "", false},
      {"a\"b,c\r\n", "", true},                                 // stray quote
      {"\"a\"x,c\r\n", "", true},                               // text after a closing quote
      {"\"open,c\r\n", "", true},                               // unterminated quote
      {"\"a.exe\",\"1\"\r\n\"b.exe\"\r\n", "", true},           // records of unequal length
  };
  for (const auto& c : cases) {
    // One capture spans the whole table, so the lines of a case are counted as the growth since
    // this point.
    size_t before = out.Logs().size();
    EXPECT_EQ(pidToName(c.cs), c.name) << c.cs;
    auto logs = out.Logs();
    // Must be an ASSERT: with no new line in a logged case, logs.back() below could be read from
    // an empty list.
    ASSERT_EQ(logs.size() - before, c.logged ? 1u : 0u) << c.cs;
    if (c.logged) {
      EXPECT_TRUE(logs.back().starts_with("pidToName ")) << logs.back();
    }
  }
}

// Text that is not entirely an optionally signed decimal number gives 0, and a number out of range
// is clamped: "2147483648" gives 2147483647. The 0 matters to the callers, because ProcessExists
// answers true for it, so junk text goes on to taskkill. The smallest value is written as
// -2147483647 - 1 because 2147483648 does not fit an int literal.
TEST(ParsePid, Forms) {
  struct Case {
    const char* in;
    std::int32_t out;
  } cases[] = {{"1234", 1234}, {"+8", 8},           {"-8", -8},          {"0", 0},           {"", 0},
               {"+", 0},       {"12a", 0},          {" 12", 0},          {"1.5", 0},         {"0x10", 0},
               {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"99999999999999999999", 2147483647},
               {"-2147483648", -2147483647 - 1}, {"-2147483649", -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(ParsePid(c.in), c.out) << c.in;
}

// Two sources decide. 7 has no entry in processes and rests on the listing alone, while 408 is not
// listed and still exists, because an open refused with error 5 (access denied) proves that a
// process is there. Pid 0 always exists and negative pids never do.
TEST(ProcessExists, Rules) {
  FakeSystem ops;
  ops.pids = {7, 13, 400};
  // The triple is the error of opening the process, whether its exit code can be read, and that
  // exit code. Pid 400 with code 259 counts as existing, 404 with code 0 does not, and 412, whose
  // code cannot be read, does not either.
  ops.processes[400] = {0, true, 259};
  ops.processes[404] = {0, true, 0};  // ended, handle still open elsewhere
  ops.processes[408] = {5, false, 0};
  ops.processes[412] = {0, false, 0};
  struct Case {
    std::int32_t pid;
    bool exists;
  } cases[] = {{0, true}, {-4, false}, {-7, false}, {7, true}, {9, false}, {400, true},
               {404, false}, {408, true}, {412, false}, {416, false}};
  for (const auto& c : cases) EXPECT_EQ(ProcessExists(c.pid, ops), c.exists) << c.pid;
  // Set only after the loop, since 7 has just been found through the listing; with the listing
  // failing the same pid must turn to false.
  ops.enumError = Error{"no list"};
  EXPECT_FALSE(ProcessExists(7, ops));
}

class ForceCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.Install(ops);
    SetupProcess(ops);
  }
  // POST /check/forceclosebannedapp with this body.
  support::HandlerRun Post(const std::string& body, const std::string& contentType = "application/x-www-form-urlencoded",
                           const std::string& query = "", const std::optional<CloseScope>& scope = std::nullopt) {
    // Each post gets a new run, so the reply and its written flag belong to one request, while
    // ops, tools and out add up over all posts of a test.
    support::HandlerRun run;
    run.req.method = "POST";
    run.req.path = "/check/forceclosebannedapp";
    run.req.rawQuery = query;
    run.req.body = body;
    run.req.headers = {{"Content-Type", contentType}};
    // An empty scope stands for the program run by hand, which closes with taskkill; a scope with
    // a value stands for the service, which ends processes itself.
    run.Call([this, &scope](service::Context& c) { forceCloseBannedAPP(c, ops, scope); });
    return run;
  }
  FakeSystem ops;
  // The hook installed in ops points into this member, so tests script the tools here and never
  // have to install them again.
  Tools tools;
  // As a member it is constructed before SetUp runs, so a line logged during the set-up would also
  // count in the exact log sizes checked below.
  OutputCapture out;
};

// The four rows are an empty body, an empty value, pids given only in the query, and a body whose
// content type is not a form. All of them must get the same answer.
TEST_F(ForceCloseTest, NeedPidsFromTheBodyFormOnly) {
  for (const auto& [body, type, query] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"", "application/x-www-form-urlencoded", ""},
           {"pids=", "application/x-www-form-urlencoded", ""},
           {"other=1", "application/x-www-form-urlencoded", "pids=12"},
           {"pids=12", "text/plain", ""}}) {
    support::HandlerRun r = Post(body, type, query);
    EXPECT_EQ(r.Body(), R"({"result":"need pids","status":"error"})") << body;
  }
  // ops is shared by the four posts, so this one check shows that none of them started a tool.
  EXPECT_TRUE(ops.programs.empty());
}

TEST_F(ForceCloseTest, ClosesExistingProcessesAndReportsProtectedTools) {
  tools.tasklist["400"] = Listed("notepad.exe", "400");
  tools.tasklist["404"] = Listed("ToDesk_Service.exe", "404");
  tools.tasklist["408"] = Listed("SunloginClient.exe", "408");
  tools.tasklist["412"] = Listed("todesk.exe", "412");
  tools.tasklist["416"] = Listed("gone.exe", "416");
  ops.processes[400] = {0, true, 259};
  // The open fails with error 87, so 416 no longer exists by the time of closing: it is listed by
  // tasklist but gets no taskkill.
  ops.processes[416] = {87, false, 0};
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"pids\"\r\n\r\n400,404,408,412,416\r\n"
                     "--B\r\nContent-Disposition: form-data; name=\"pids\"\r\n\r\n999\r\n--B--\r\n";
  support::HandlerRun r = Post(body, "multipart/form-data; boundary=B");
  EXPECT_EQ(r.Body(), R"({"result":["todesk","sunloginclient","todesk"],"status":"error"})");
  std::vector<std::string> expected;
  // All five names are looked up before the first kill. Comparing the whole vector also proves
  // that 404, 408 and 412 are left alone.
  for (const char* p : {"400", "404", "408", "412", "416"})
    expected.push_back(std::string("tasklist.exe|/fi|pid eq ") + p + "|/fo|CSV|/NH");
  expected.push_back("taskkill.exe|/f|/pid|400");
  EXPECT_EQ(ops.programs, expected);
  EXPECT_EQ(out.Console(), (std::vector<std::string>{"xxx检测到向日葵等,需要手动删除xxx 404",
                                                     "xxx检测到向日葵等,需要手动删除xxx 408",
                                                     "xxx检测到向日葵等,需要手动删除xxx 412"}));
  auto logs = out.Logs();
  ASSERT_EQ(logs.size(), 6u);
  EXPECT_EQ(logs[0], "windows进入 tasklist 命令...............");
  EXPECT_EQ(logs[5], "NameAndPid-bbbbbbbbbbbbbbbbbbbbbbbbbbbbb [todesk sunloginclient todesk]");
}

// "junk%2C" decodes to "junk,", which splits into "junk" and an empty piece. Both convert to 0 and
// so count as existing, which gives four runs: tasklist for each piece, then taskkill for each.
TEST_F(ForceCloseTest, PiecesAreKeptAsTheyStoodAndFailedKillsStillAnswerOk) {
  tools.tasklist["junk"] = Listed("x.exe", "0");
  // Exit status 128 makes this kill fail; the failure appears in the log only and the reply stays
  // "ok".
  tools.taskkill["junk"] = {true, 128, "", ""};
  tools.tasklist[""] = {true, 0, "\"bad\"quote\r\n", ""};  // unparsable: three pidToName lines, then queued
  support::HandlerRun r = Post("pids=junk%2C");
  EXPECT_EQ(r.Body(), R"({"status":"ok"})");
  // "junk" converts to 0, which counts as existing: taskkill gets the text as it stood.
  EXPECT_EQ(ops.programs.back(), "taskkill.exe|/f|/pid|");
  // Index 2 because the two tasklist runs come first.
  EXPECT_EQ(ops.programs[2], "taskkill.exe|/f|/pid|junk");
  auto logs = out.Logs();
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](auto& l) { return l.starts_with("pidToName "); }), 3);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "taskkill err: .Maybe the user has closeed the app. exit status 128"),
            logs.end());
}

// Pieces are looked up in order and the first failure stops everything: 3 fails, so 4 and 5 are
// never listed, and 4 is not killed although it exists.
TEST_F(ForceCloseTest, FailingTasklistEndsTheRequestWithoutReplyOrKill) {
  tools.tasklist["3"] = {true, 1, "", ""};
  ops.processes[4] = {0, true, 259};
  support::HandlerRun r = Post("pids=1,2,3,4,5");
  EXPECT_FALSE(r.written);
  EXPECT_EQ(ops.programs.size(), 3u);  // three tasklist runs, no taskkill
  auto logs = out.Logs();
  EXPECT_EQ(logs.back(), "tasklist err: exit status 1");

  // The fixture keeps adding calls, so the list is emptied before the second request.
  ops.programs.clear();
  // Here the program does not start at all, so its error text is logged in place of an exit
  // status.
  tools.tasklist["1"] = {false, 0, "", "The system cannot find the file specified."};
  EXPECT_FALSE(Post("pids=1").written);
  EXPECT_EQ(out.Logs().back(), "tasklist err: The system cannot find the file specified.");
}

// As the Windows service, the processes are ended by the service itself, on
// the handle that was judged; taskkill never runs.
TEST_F(ForceCloseTest, TheServiceEndsOnTheHandleItJudged) {
  // Only processes that exist reach the ending step. 416 gets no entry here, which is why it is
  // missing from endCalls.
  for (std::int32_t pid : {400, 404, 408, 412}) ops.processes[pid] = {0, true, 259};
  // The defaults describe a process that may be ended: in session 1, not critical, and within the
  // candidate's rights. Each line below changes one property.
  ops.toEnd[400] = {};
  ops.toEnd[404] = {.session = 0u};  // a service's
  ops.toEnd[408] = {.userMayEnd = false};
  ops.toEnd[412] = {.terminateError = 5};
  // Left empty, so 408 cannot be excused as a banned program and is refused on the candidate's
  // rights alone.
  BanListCache lists;
  const CloseScope scope{1u, &lists, nullptr};
  support::HandlerRun r = Post("pids=400,404,408,412,416", "application/x-www-form-urlencoded", "", scope);
  EXPECT_EQ(r.Body(), R"({"status":"ok"})");
  for (const std::string& p : ops.programs) EXPECT_TRUE(p.starts_with("tasklist.exe|")) << p;
  // The trace fixes the order of the checks: id, session, critical flag, the user's right, then
  // the end. A refusal stops at the check that failed, as 404 does after its session, but the
  // handle is closed in every case. In "404#2" the number after the sign counts the opened
  // handles.
  EXPECT_EQ(ops.endCalls, (std::vector<std::string>{
                              "open 400#1", "400#1 Id", "400#1 SessionId", "400#1 Critical", "400#1 UserMayEnd 1",
                              "400#1 Terminate 1", "close 400#1",
                              "open 404#2", "404#2 Id", "404#2 SessionId", "close 404#2",
                              "open 408#3", "408#3 Id", "408#3 SessionId", "408#3 Critical", "408#3 UserMayEnd 1",
                              "close 408#3",
                              "open 412#4", "412#4 Id", "412#4 SessionId", "412#4 Critical", "412#4 UserMayEnd 1",
                              "412#4 Terminate 1", "close 412#4"}));
  auto logs = out.Logs();
  for (const std::string& line : {std::string(kOutOfScopeLine) + " 404", std::string(kNotTheCandidatesLine) + " 408",
                                  std::string(kEndFailedLine) + " 412 winapi error #5"})
    EXPECT_NE(std::find(logs.begin(), logs.end(), line), logs.end()) << line;

  // Without a caller's session, nothing is opened.
  ops.endCalls.clear();
  Post("pids=400", "application/x-www-form-urlencoded", "", CloseScope{std::nullopt, &lists, nullptr});
  EXPECT_TRUE(ops.endCalls.empty());
  EXPECT_EQ(out.Logs().back(), std::string(kOutOfScopeLine) + " 400");
  // Run by hand, there is no scope: taskkill closes with the candidate's rights.
  Post("pids=404");
  EXPECT_EQ(ops.programs.back(), "taskkill.exe|/f|/pid|404");
  EXPECT_TRUE(ops.endCalls.empty());
}

// The service's rule for one process of the caller's session 1, with a
// banned list fetched from the exam server.
TEST(CloseInScope, Rule) {
  // A fixed clock makes the age of a list exact: a listAge of 60 is stored as a fetch at kNow -
  // 60.
  constexpr std::int64_t kNow = 1'700'000'000;
  // The upper-case extension is deliberate: the image must still be reduced to "cheatengine" to
  // match the list entry.
  const std::string kTool = "C:\\Tools\\CheatEngine.EXE";
  const std::string kRenamed = "C:\\Users\\me\\notes.exe";
  struct Case {
    const char* what;
    FakeSystem::ToEnd process;
    // The result expected from CloseInScope; EndFailed differs from the other refusals in that the
    // end was attempted.
    CloseOutcome outcome;
    std::string logged = "";                  // the line after "PREFIX 400", "" when none
    std::optional<std::int64_t> listAge = 60;   // seconds since the exam server's list was fetched; none: no lists
    bool originals = true;                      // the scope has the scan's OriginalFilename cache
    std::optional<std::uint32_t> session = 1u;  // the caller's
  };
  // The rows show which rule wins. Session and critical flag come before everything, so even a
  // banned tool is spared when critical. After that the user's own right is enough; without it the
  // program must be on a fresh list and belong to the session's user. A list is fresh up to 1800
  // seconds and stale at 1801, and one fetched "in the future" (-3600) counts as fresh. An
  // unreadable session, critical flag, account or image leads to a refusal, except where the
  // system has no critical flag at all.
  const Case cases[] = {
      {"own token can end", {}, CloseOutcome::Ended},
      {"own token can end, no list at all", {}, CloseOutcome::Ended, "", std::nullopt},
      {"neither own nor banned", {.userMayEnd = false}, CloseOutcome::NotTheCandidates,
       std::string(kNotTheCandidatesLine) + " 400"},
      {"elevated banned tool, by image name (case and .exe aside)",
       {.userMayEnd = false, .image = ImageFile{kTool, 7}}, CloseOutcome::Ended},
      {"access check failed, banned", {.userMayEnd = Fail("Access is denied.", 5), .image = ImageFile{kTool, 7}},
       CloseOutcome::Ended},
      {"access check failed, not banned", {.userMayEnd = Fail("Access is denied.", 5)},
       CloseOutcome::NotTheCandidates, std::string(kNotTheCandidatesLine) + " 400 access check: Access is denied."},
      {"banned name, but a program of another account in the session (SYSTEM's)",
       {.userMayEnd = false, .image = ImageFile{kTool, 7}, .sessionUser = false}, CloseOutcome::NotTheCandidates,
       std::string(kNotTheCandidatesLine) + " 400 account: not the session's user"},
      {"banned name, its account unreadable",
       {.userMayEnd = false, .image = ImageFile{kTool, 7}, .sessionUser = Fail("Access is denied.", 5)},
       CloseOutcome::NotTheCandidates, std::string(kNotTheCandidatesLine) + " 400 account: Access is denied."},
      {"renamed banned tool, by OriginalFilename", {.userMayEnd = false, .image = ImageFile{kRenamed, 9}},
       CloseOutcome::Ended},
      {"renamed banned tool, build without original names", {.userMayEnd = false, .image = ImageFile{kRenamed, 9}},
       CloseOutcome::NotTheCandidates, std::string(kNotTheCandidatesLine) + " 400", 60, false},
      {"image unreadable", {.userMayEnd = false, .image = Fail("Access is denied.", 5)},
       CloseOutcome::NotTheCandidates, std::string(kNotTheCandidatesLine) + " 400 image: Access is denied."},
      {"list at its last fresh second", {.userMayEnd = false, .image = ImageFile{kTool, 7}}, CloseOutcome::Ended, "",
       1800},
      {"list stale", {.userMayEnd = false, .image = ImageFile{kTool, 7}}, CloseOutcome::NotTheCandidates,
       std::string(kNotTheCandidatesLine) + " 400", 1801},
      {"list from a clock set back", {.userMayEnd = false, .image = ImageFile{kTool, 7}}, CloseOutcome::Ended, "",
       -3600},
      {"critical, though the candidate could end it", {.critical = true}, CloseOutcome::Critical,
       std::string(kCriticalLine) + " 400"},
      {"critical banned tool", {.image = ImageFile{kTool, 7}, .critical = true}, CloseOutcome::Critical,
       std::string(kCriticalLine) + " 400"},
      {"criticality unreadable", {.critical = Fail("winapi error #87", 87)}, CloseOutcome::Critical,
       std::string(kCriticalLine) + " 400 break on termination: winapi error #87"},
      {"a system without the critical flag", {.critical = Fail("status 0xC0000003", kStatusInvalidInfoClass)},
       CloseOutcome::Ended},
      {"a system without the critical flag, not the candidate's",
       {.userMayEnd = false, .critical = Fail("status 0xC0000003", kStatusInvalidInfoClass)},
       CloseOutcome::NotTheCandidates, std::string(kNotTheCandidatesLine) + " 400"},
      {"other session", {.session = 0u}, CloseOutcome::OtherSession, std::string(kOutOfScopeLine) + " 400"},
      {"session unreadable", {.session = Fail("winapi error #87", 87)}, CloseOutcome::OtherSession,
       std::string(kOutOfScopeLine) + " 400 session: winapi error #87"},
      {"no caller's session", {}, CloseOutcome::OtherSession, std::string(kOutOfScopeLine) + " 400", 60, true,
       std::nullopt},
      {"pid reused: the open fails", {.openError = 87}, CloseOutcome::NotOpened,
       std::string(kNotOpenedLine) + " 400 winapi error #87"},
      {"pid reused: the handle's process has another id", {.id = 401}, CloseOutcome::OtherProcess,
       std::string(kOtherProcessLine) + " 400"},
      {"terminate refused", {.terminateError = 5}, CloseOutcome::EndFailed,
       std::string(kEndFailedLine) + " 400 winapi error #5"},
  };
  for (const Case& c : cases) {
    // Capture, system and caches are new for each case, so the handle is always 400#1 and the log
    // holds this case's lines only.
    OutputCapture out;
    FakeSystem sys;
    sys.now = kNow;
    sys.toEnd[400] = c.process;
    // This name is banned only by the second list below, so the renamed tool is found only if the
    // version resource is read and every list is searched.
    sys.originalNames[kRenamed] = std::string("cheatengine-x86_64.exe");
    BanListCache lists;
    if (c.listAge) {
      // The only list whose age varies. The second is always fresh but has no plain "cheatengine",
      // so the stale case cannot be rescued by it.
      lists.Put("https://exam.example", {kNow - *c.listAge, "QQ=qq;cheatengine=CE"});
      lists.Put("https://other.example", {kNow, "cheatengine-x86_64 = CE64"});  // another exam server's list counts too
    }
    OriginalNameCache originals;
    const CloseScope scope{c.session, &lists, c.originals ? &originals : nullptr};
    EXPECT_EQ(CloseInScope(sys, 400, scope), c.outcome) << c.what;
    const bool ended = std::find(sys.endCalls.begin(), sys.endCalls.end(), "400#1 Terminate 1") != sys.endCalls.end();
    // The trace records the attempt, not its success, so a refused end must show up here just like
    // a completed one.
    EXPECT_EQ(ended, c.outcome == CloseOutcome::Ended || c.outcome == CloseOutcome::EndFailed) << c.what;
    // One handle, closed last.
    if (!sys.endCalls.empty()) EXPECT_EQ(sys.endCalls.back(), "close 400#1") << c.what;
    auto logs = out.Logs();
    if (c.logged.empty()) {
      EXPECT_TRUE(logs.empty()) << c.what << ": " << (logs.empty() ? "" : logs.front());
    } else {
      // Compares the whole log, so a second line would fail the case just as a wrong one would.
      EXPECT_EQ(logs, std::vector<std::string>{c.logged}) << c.what;
    }
  }
}

}  // namespace
}  // namespace checker
