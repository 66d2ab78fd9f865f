// GET /check/canenter: every answer of the handler's table, in its order of checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker/cipher.h"
#include "checker_fake.h"
#include "service/router.h"
#include "support/handler_run.h"
#include "settings.h"

namespace checker {
namespace {

using fake::FakeSystem;
using support::OutputCapture;

// Wires the handler to a scripted machine that passes the checks, so a test changes just the part
// it is about. The cache lives as long as the fixture: several requests in one test share a
// fetched list until FreshCache replaces it or the clock moves on far enough.
class CheckerCanEnter : public ::testing::Test {
 protected:
  void SetUp() override {
    processors = SetupProcess(sys);
    // Equal to the session id the fake reports by default (1), so the default machine counts as a
    // local session.
    sys.keys[fake::kTerminalServer]["GlassSessionId"] = {kRegDword, fake::Dword(1)};
    sys.AddProcess(100, "explorer.exe");
  }
  // Forgets the list fetched so far.
  void FreshCache() { cache = std::make_unique<BanListCache>(); }

  static std::string Param(std::string_view plain) { return *EncryptHex(plain, settings::examKey); }

  // Runs the handler through the route table with a raw query string.
  std::string Get(std::string rawQuery) {
    service::Router router;
    SetupRouter(router, {sys, *cache, BuildSettings(), processors});
    support::HandlerRun run;
    run.req.rawQuery = std::move(rawQuery);
    run.Route(router, "GET", "/check/canenter");
    // Errors too are answered with 200, the outcome being in the JSON. Without an answer the 0
    // makes the test fail instead of indexing an empty list.
    EXPECT_EQ(run.answers.empty() ? 0 : run.answers[0].status, 200);
    return run.Body();
  }
  std::string Check(std::string_view plain) { return Get("d=" + Param(plain)); }

  FakeSystem sys;
  std::unique_ptr<BanListCache> cache = std::make_unique<BanListCache>();
  int processors = 0;
  OutputCapture out;
};

TEST_F(CheckerCanEnter, ParameterErrors) {
  const std::string verErr = R"({"msg":"check err token","result":"verErr","status":"error"})";
  EXPECT_EQ(Get(""), verErr);
  EXPECT_EQ(Get("d="), verErr);
  EXPECT_EQ(Get("x=1"), verErr);
  EXPECT_EQ(Get("d=abc"), R"({"msg":"hex: odd length hex string","result":"checkErr","status":"error"})");
  EXPECT_EQ(Get("d=0g"), R"({"msg":"hex: invalid byte: U+0067 'g'","result":"checkErr","status":"error"})");
  // The query decoding turns %20 into a space first. The three characters are odd in number too,
  // but the invalid byte is what gets reported.
  EXPECT_EQ(Get("d=ab%20"), R"({"msg":"hex: invalid byte: U+0020 ' '","result":"checkErr","status":"error"})");
  const std::string lost = R"({"msg":"lost param","result":"checkErr","status":"error"})";
  EXPECT_EQ(Check("token-without-separator"), lost);
  EXPECT_TRUE(sys.hops.empty());
  EXPECT_EQ(sys.Count("VideoControllerRows"), 0);
}

TEST_F(CheckerCanEnter, AllChecksPassed) {
  std::string d = Param("tok123@https://exam.example");
  std::string body = Get("d=" + d);
  // tok123 is 6 bytes, so its cipher text is the first 12 hex digits of d.
  EXPECT_EQ(body, R"({"result":"exam","status":"ok","token":")" + d.substr(0, 12) + R"("})");
  ASSERT_EQ(sys.hops.size(), 1u);
  EXPECT_EQ(sys.hops[0].url, "https://exam.example/doexam/bannedapps?token=" + std::string(settings::banAppKey));
}

TEST_F(CheckerCanEnter, ReplyTokenIsThePrefixOfDInLowerCase) {
  std::string d = Param("AbC@https://exam.example@ignored");
  std::string upper = d;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // AbC makes 6 digits. The expected token comes from the lower-case d although the request had
  // the upper-case one; the part after the second @ changes nothing.
  EXPECT_EQ(Get("d=" + upper), R"({"result":"exam","status":"ok","token":")" + d.substr(0, 6) + R"("})");
  EXPECT_EQ(sys.hops[0].host, "exam.example");
}

TEST_F(CheckerCanEnter, EmptyTokenAndEmptyDomain) {
  EXPECT_EQ(Check("@https://exam.example"), R"({"result":"exam","status":"ok","token":""})");
  FreshCache();
  // Splits into t, an empty domain and a third part. The empty domain selects the default server,
  // and the third part is not taken in its place.
  std::string d = Param("t@@http://third.example");
  Get("d=" + d);
  ASSERT_EQ(sys.hops.size(), 2u);
  EXPECT_EQ(sys.hops[1].url,
            std::string(settings::defaultExamServer) + "/doexam/bannedapps?token=" + std::string(settings::banAppKey));
}

// The video check comes before the session check and ends the request: no session metric is asked
// for and no list fetched.
TEST_F(CheckerCanEnter, VirtualMachineStopsBeforeTheServer) {
  sys.gpus = std::vector<std::string>{"VMware SVGA 3D"};
  std::string d = Param("t@https://exam.example");
  EXPECT_EQ(Get("d=" + d), R"({"msg":"","result":"vm","status":"ok","token":")" + d.substr(0, 2) + R"("})");
  EXPECT_TRUE(sys.hops.empty());
  EXPECT_EQ(sys.Count("RemoteSessionMetric"), 0);
}

TEST_F(CheckerCanEnter, FailedVmProbeWithoutVerdictGoesOn) {
  // A failed query is no verdict by itself; the fake's other signals describe physical hardware,
  // so the checks go on to the list.
  sys.gpus = Fail("COM is not available");
  EXPECT_EQ(Check("t@https://exam.example"), R"({"result":"exam","status":"ok","token":")" + Param("t") + R"("})");
}

TEST_F(CheckerCanEnter, RemoteSessionOrRemoteProbeError) {
  sys.metric = 1;
  std::string t = Param("t");
  EXPECT_EQ(Check("t@https://exam.example"), R"({"msg":"","result":"rdp","status":"ok","token":")" + t + R"("})");
  sys.metric = 0;
  sys.openErrors[fake::kTerminalServer] = 5;
  EXPECT_EQ(Check("t@https://exam.example"),
            R"({"msg":"winapi error #5","result":"rdp","status":"ok","token":")" + t + R"("})");
  // A metric the system could not be asked for is no local session.
  sys.openErrors.clear();
  sys.metric = Fail("cannot find GetSystemMetrics in User32.dll: winapi error #127", 127);
  EXPECT_EQ(Check("t@https://exam.example"),
            R"({"msg":"cannot find GetSystemMetrics in User32.dll: winapi error #127","result":"rdp","status":"ok","token":")" +
                t + R"("})");
  EXPECT_TRUE(sys.hops.empty());
}

TEST_F(CheckerCanEnter, ListOutcomes) {
  std::string t = Param("t");
  auto serve = [&](HttpResult a) { sys.http = [a](const HttpHop&) { return a; }; };
  serve(std::unexpected(12029u));
  std::string appErr = Check("t@https://exam.example:1");
  // The quoted URL lacks its query, which carries settings::banAppKey; the client must not get to
  // see that key.
  EXPECT_EQ(appErr, R"x({"msg":"Get \"https://exam.example:1/doexam/bannedapps\": the connection was refused or could not be made (winapi error #12029)","result":"appErr","status":"ok","token":")x" +
                        t + R"("})");
  EXPECT_THAT(appErr, ::testing::Not(::testing::HasSubstr(std::string(settings::banAppKey))));
  // The next two requests name the same domain and get different results, so a 404 answer is not
  // kept in the cache.
  serve(HttpAnswer{404, "", "not-found-list"});
  EXPECT_EQ(Check("t@https://exam.example"), R"({"msg":"app lost file","result":"fileErr","status":"ok","token":")" + t + R"("})");
  serve(HttpAnswer{200, "", R"({"status":"error","error":"closed"})"});
  EXPECT_EQ(Check("t@https://exam.example"), R"({"msg":"app lost file2","result":"fileErr2","status":"ok","token":")" + t + R"("})");
}

TEST_F(CheckerCanEnter, BannedApplicationRuns) {
  sys.AddProcess(4242, "Chat.exe");
  sys.http = [](const HttpHop&) { return HttpResult(HttpAnswer{200, "", "chat=Chat;game=Game"}); };
  std::string t = Param("t");
  // The app value is itself JSON put into a string, hence the escaped quotes; it maps the name to
  // the process ids found.
  EXPECT_EQ(Check("t@https://exam.example"),
            R"({"app":"{\"Chat\":[4242]}","result":"app","status":"ok","token":")" + t + R"("})");
  // The cached list serves the next check although the server is gone now.
  sys.http = [](const HttpHop&) { return HttpResult(std::unexpected(12029u)); };
  EXPECT_EQ(Check("t@https://exam.example"),
            R"({"app":"{\"Chat\":[4242]}","result":"app","status":"ok","token":")" + t + R"("})");
  // After 1801 seconds of wall-clock time the list is too old, so the handler fetches again and
  // meets error 12029.
  sys.now += 1801;
  EXPECT_THAT(Check("t@https://exam.example"), ::testing::HasSubstr(R"("result":"appErr")"));
}

TEST_F(CheckerCanEnter, ListingFailureIsReportedAsApp) {
  sys.enumError = Error{"Access denied.", 5};
  // A failed listing gives the same result as a banned program. Here app holds plain text instead
  // of a JSON map, so a reader cannot count on parsing it.
  EXPECT_EQ(Check("t@https://exam.example"),
            R"({"app":"list process error:Access denied.","result":"app","status":"ok","token":")" + Param("t") +
                R"("})");
}

}  // namespace
}  // namespace checker
