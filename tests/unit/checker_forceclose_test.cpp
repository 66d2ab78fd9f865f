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
  std::map<std::string, ProgramRun> tasklist;
  std::map<std::string, ProgramRun> taskkill;

  void Install(FakeSystem& sys) {
    sys.program = [this](const std::string& call, bool capture) {
      const std::string listPrefix = "tasklist.exe|/fi|pid eq ";
      if (call.starts_with(listPrefix)) {
        EXPECT_TRUE(capture);
        std::string rest = call.substr(listPrefix.size());
        EXPECT_TRUE(rest.ends_with("|/fo|CSV|/NH")) << call;
        std::string piece = rest.substr(0, rest.size() - std::string("|/fo|CSV|/NH").size());
        auto it = tasklist.find(piece);
        return it == tasklist.end()
                   ? ProgramRun{true, 0, "INFO: No tasks are running which match the specified criteria.\r\n", ""}
                   : it->second;
      }
      EXPECT_FALSE(capture);
      std::string piece = call.substr(std::string("taskkill.exe|/f|/pid|").size());
      auto it = taskkill.find(piece);
      return it == taskkill.end() ? ProgramRun{true, 0, "", ""} : it->second;
    };
  }
};

ProgramRun Listed(const std::string& image, const std::string& pid) {
  return {true, 0, "\"" + image + "\",\"" + pid + "\",\"Console\",\"1\",\"7,220 K\"\r\n", ""};
}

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
    size_t before = out.Logs().size();
    EXPECT_EQ(pidToName(c.cs), c.name) << c.cs;
    auto logs = out.Logs();
    ASSERT_EQ(logs.size() - before, c.logged ? 1u : 0u) << c.cs;
    if (c.logged) {
      EXPECT_TRUE(logs.back().starts_with("pidToName ")) << logs.back();
    }
  }
}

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

TEST(ProcessExists, Rules) {
  FakeSystem ops;
  ops.pids = {7, 13, 400};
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
    support::HandlerRun run;
    run.req.method = "POST";
    run.req.path = "/check/forceclosebannedapp";
    run.req.rawQuery = query;
    run.req.body = body;
    run.req.headers = {{"Content-Type", contentType}};
    run.Call([this, &scope](service::Context& c) { forceCloseBannedAPP(c, ops, scope); });
    return run;
  }
  FakeSystem ops;
  Tools tools;
  OutputCapture out;
};

TEST_F(ForceCloseTest, NeedPidsFromTheBodyFormOnly) {
  for (const auto& [body, type, query] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"", "application/x-www-form-urlencoded", ""},
           {"pids=", "application/x-www-form-urlencoded", ""},
           {"other=1", "application/x-www-form-urlencoded", "pids=12"},
           {"pids=12", "text/plain", ""}}) {
    support::HandlerRun r = Post(body, type, query);
    EXPECT_EQ(r.Body(), R"({"result":"need pids","status":"error"})") << body;
  }
  EXPECT_TRUE(ops.programs.empty());
}

TEST_F(ForceCloseTest, ClosesExistingProcessesAndReportsProtectedTools) {
  tools.tasklist["400"] = Listed("notepad.exe", "400");
  tools.tasklist["404"] = Listed("ToDesk_Service.exe", "404");
  tools.tasklist["408"] = Listed("SunloginClient.exe", "408");
  tools.tasklist["412"] = Listed("todesk.exe", "412");
  tools.tasklist["416"] = Listed("gone.exe", "416");
  ops.processes[400] = {0, true, 259};
  ops.processes[416] = {87, false, 0};
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"pids\"\r\n\r\n400,404,408,412,416\r\n"
                     "--B\r\nContent-Disposition: form-data; name=\"pids\"\r\n\r\n999\r\n--B--\r\n";
  support::HandlerRun r = Post(body, "multipart/form-data; boundary=B");
  EXPECT_EQ(r.Body(), R"({"result":["todesk","sunloginclient","todesk"],"status":"error"})");
  std::vector<std::string> expected;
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

TEST_F(ForceCloseTest, PiecesAreKeptAsTheyStoodAndFailedKillsStillAnswerOk) {
  tools.tasklist["junk"] = Listed("x.exe", "0");
  tools.taskkill["junk"] = {true, 128, "", ""};
  tools.tasklist[""] = {true, 0, "\"bad\"quote\r\n", ""};  // unparsable: three pidToName lines, then queued
  support::HandlerRun r = Post("pids=junk%2C");
  EXPECT_EQ(r.Body(), R"({"status":"ok"})");
  // "junk" converts to 0, which counts as existing: taskkill gets the text as it stood.
  EXPECT_EQ(ops.programs.back(), "taskkill.exe|/f|/pid|");
  EXPECT_EQ(ops.programs[2], "taskkill.exe|/f|/pid|junk");
  auto logs = out.Logs();
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](auto& l) { return l.starts_with("pidToName "); }), 3);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "taskkill err: .Maybe the user has closeed the app. exit status 128"),
            logs.end());
}

TEST_F(ForceCloseTest, FailingTasklistEndsTheRequestWithoutReplyOrKill) {
  tools.tasklist["3"] = {true, 1, "", ""};
  ops.processes[4] = {0, true, 259};
  support::HandlerRun r = Post("pids=1,2,3,4,5");
  EXPECT_FALSE(r.written);
  EXPECT_EQ(ops.programs.size(), 3u);  // three tasklist runs, no taskkill
  auto logs = out.Logs();
  EXPECT_EQ(logs.back(), "tasklist err: exit status 1");

  ops.programs.clear();
  tools.tasklist["1"] = {false, 0, "", "The system cannot find the file specified."};
  EXPECT_FALSE(Post("pids=1").written);
  EXPECT_EQ(out.Logs().back(), "tasklist err: The system cannot find the file specified.");
}

// As the Windows service, the close acts only in the caller's session: a
// service's process (session 0), another user's, one whose session cannot be
// read, or every process when the caller's session is unknown, is left.
TEST_F(ForceCloseTest, TheServiceClosesOnlyInTheCallersSession) {
  for (std::int32_t pid : {400, 404, 408, 412}) ops.processes[pid] = {0, true, 259};
  ops.processSessions = {{400, 1}, {404, 0}, {408, 2}};  // 412: its session cannot be read
  support::HandlerRun r = Post("pids=400,404,408,412", "application/x-www-form-urlencoded", "", CloseScope{1});
  EXPECT_EQ(r.Body(), R"({"status":"ok"})");
  const auto kills = [&] {
    std::vector<std::string> k;
    for (const std::string& p : ops.programs)
      if (p.starts_with("taskkill")) k.push_back(p);
    return k;
  };
  EXPECT_EQ(kills(), std::vector<std::string>{"taskkill.exe|/f|/pid|400"});
  auto logs = out.Logs();
  for (const char* pid : {"404", "408", "412"})
    EXPECT_NE(std::find(logs.begin(), logs.end(), std::string(kOutOfScopeLine) + " " + pid), logs.end()) << pid;

  ops.programs.clear();
  Post("pids=400", "application/x-www-form-urlencoded", "", CloseScope{std::nullopt});
  EXPECT_TRUE(kills().empty());
  // Run by hand, there is no scope: every existing process is closed.
  Post("pids=404");
  EXPECT_EQ(kills(), std::vector<std::string>{"taskkill.exe|/f|/pid|404"});
}

}  // namespace
}  // namespace checker
