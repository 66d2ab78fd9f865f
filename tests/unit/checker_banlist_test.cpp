// The banned-application list source: answer kinds, the cache, the fetch
// with its redirects and proxies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "checker/url.h"
#include "checker_fake.h"
#include "settings.h"

namespace checker {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using fake::FakeSystem;
using support::OutputCapture;

TEST(CheckerListAnswer, Kinds) {
  struct Case {
    std::string body;
    ListKind kind;
  };
  const Case cases[] = {
      {"not-found-list", ListKind::NotFound},
      {"not-found-list\n", ListKind::List},
      {"NOT-FOUND-LIST", ListKind::List},
      {" not-found-list", ListKind::List},
      {"null", ListKind::ErrorAnswer},
      {" \t\r\nnull\n ", ListKind::ErrorAnswer},
      {"{}", ListKind::ErrorAnswer},
      {R"({"status":"error","error":"no exam","x":[1,{"status":3}],"y":1e5,"z":true})", ListKind::ErrorAnswer},
      {R"({"Status":"x"})", ListKind::ErrorAnswer},
      {R"({"ERROR":null,"status":null})", ListKind::ErrorAnswer},
      {R"({"status":"a","status":"b"})", ListKind::ErrorAnswer},
      {"{\"\xC5\xBFtatus\":\"x\"}", ListKind::ErrorAnswer},  // long s folds to s
      {"", ListKind::List},
      {"a=b;c=d", ListKind::List},
      {"[]", ListKind::List},
      {R"("text")", ListKind::List},
      {"42", ListKind::List},
      {"true", ListKind::List},
      {"false", ListKind::List},
      {"null null", ListKind::List},
      {"{} {}", ListKind::List},
      {R"({"status":1})", ListKind::List},
      {R"({"error":false})", ListKind::List},
      {R"({"Error":[]})", ListKind::List},
      {R"({"status":{}})", ListKind::List},
      {R"({"status":"a","status":2})", ListKind::List},  // every occurrence counts
      {"\xEF\xBB\xBFnull", ListKind::List},               // a byte order mark is not white space
      // Bytes that are not UTF-8 are read as U+FFFD inside strings: a message
      // in GBK ("\xC3\xBB\xD3\xD0" is its "no") keeps an error answer one.
      {"{\"a\":\"\xFF\"}", ListKind::ErrorAnswer},
      {"{\"status\":\"error\",\"error\":\"\xC3\xBB\xD3\xD0\xBF\xBC\xCA\xD4\"}", ListKind::ErrorAnswer},
      {"{\"st\xFF\":1,\"\xED\xA0\x80\":[]}", ListKind::ErrorAnswer},  // names too; a surrogate is no UTF-8
      {"{\"status\xFF\":1}", ListKind::ErrorAnswer},  // no longer the name "status"
      {"\xFFnull", ListKind::List},                      // outside a string no JSON either way
      {"{\"status\":\xC3\xBB}", ListKind::List},
      {"{'status':'x'}", ListKind::List},
      {R"({"status":"x",})", ListKind::List},
      {"nul", ListKind::List},
      {std::string("{\"status\":\"x\"}\0", 15), ListKind::List},
      {"/* c */ null", ListKind::List},
      {"\fnull", ListKind::List},  // form feed is no JSON white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyListAnswer(c.body), c.kind) << c.body;
  }
}

class CheckerBanList : public ::testing::Test {
 protected:
  BanListOutcome Load(std::string_view domain) { return loadBanList(sys, *cache, settings, domain); }
  // Forgets the list fetched so far.
  void FreshCache() { cache = std::make_unique<BanListCache>(); }
  // Every hop answers with this body.
  void Serve(std::string body) {
    sys.http = [body](const HttpHop&) { return HttpResult(HttpAnswer{200, "", body}); };
  }
  FakeSystem sys;
  std::unique_ptr<BanListCache> cache = std::make_unique<BanListCache>();
  const Settings settings = BuildSettings();
  OutputCapture out;
};

TEST_F(CheckerBanList, RequestUrlIsBuiltAsItStands) {
  struct Case {
    std::string domain, url, host, target;
    bool https;
    std::uint16_t port;
  };
  const std::string key(settings::banAppKey);
  const Case cases[] = {
      {"", std::string(settings::defaultExamServer) + "/doexam/bannedapps?token=" + key, "", "", true, 443},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/doexam/bannedapps?token=" + key, "127.0.0.1",
       "/doexam/bannedapps?token=" + key, false, 8080},
      {"https://Exam.Example/", "https://Exam.Example//doexam/bannedapps?token=" + key, "exam.example",
       "//doexam/bannedapps?token=" + key, true, 443},
  };
  for (const auto& c : cases) {
    FreshCache();
    sys.hops.clear();
    EXPECT_EQ(Load(c.domain).kind, ListKind::List);
    ASSERT_EQ(sys.hops.size(), 1u);
    EXPECT_EQ(sys.hops[0].url, c.url);
    EXPECT_EQ(sys.hops[0].https, c.https);
    EXPECT_EQ(sys.hops[0].port, c.port);
    if (!c.host.empty()) {
      EXPECT_EQ(sys.hops[0].host, c.host);
      EXPECT_EQ(sys.hops[0].target, c.target);
    }
    EXPECT_EQ(sys.hops[0].connectTimeout, std::chrono::seconds(30));
    EXPECT_EQ(sys.hops[0].handshakeTimeout, std::chrono::seconds(10));
    EXPECT_EQ(sys.hops[0].deadline, sys.steady + settings.fetchTimeout);
    EXPECT_EQ(sys.hops[0].maxBodyBytes, 16u << 20);
    EXPECT_EQ(sys.hops[0].proxy, "");
  }
}

// The whole fetch, redirects and all, has one deadline set from the
// settings: every hop carries it, no hop starts once it has passed, and a
// hop that fails close to it failed because of it.
TEST_F(CheckerBanList, OneDeadlineForTheWholeFetch) {
  Settings seven = BuildSettings();
  seven.fetchTimeout = std::chrono::seconds(7);
  const auto start = sys.steady;
  const auto deadline = start + std::chrono::seconds(7);
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    milliseconds firstHopTakes;  // the clock moves by this much while the first hop (a redirect) runs
    HttpResult second;           // the second hop's outcome
    std::size_t hops;
    std::string failure;  // empty: the list
  };
  const Case cases[] = {
      {"the redirect in time", milliseconds(6999), HttpAnswer{200, "", "a=1"}, 2, ""},
      {"no hop once the deadline passed", milliseconds(7000), HttpAnswer{200, "", "a=1"}, 1,
       "no answer within the fetch time limit of 7 s"},
      {"a timeout within 50 ms of the deadline", milliseconds(6951), std::unexpected(kWinHttpTimeout), 2,
       "the fetch time limit ran out before the answer was complete"},
      {"a timeout before that is the system's own", milliseconds(6949), std::unexpected(kWinHttpTimeout), 2,
       "the operation timed out (winapi error #12002)"},
      {"another error close to the deadline", milliseconds(6990), std::unexpected(kWinHttpCannotConnect), 2,
       "the connection was refused or could not be made (winapi error #12029)"},
      {"a read that failed close to the deadline", milliseconds(6990),
       HttpAnswer{200, "", "a=1;b", "", kWinHttpConnectionError}, 2,
       "the connection was reset or ended (winapi error #12030)"},
      {"a read that timed out at the deadline", milliseconds(7000 - 1),
       HttpAnswer{200, "", "a=1;b", "", kWinHttpTimeout}, 2,
       "the fetch time limit ran out before the answer was complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshCache();
    sys.hops.clear();
    sys.steady = start;
    sys.http = [&](const HttpHop& hop) {
      if (hop.target == "/next") return c.second;
      sys.steady += c.firstHopTakes;
      return HttpResult(HttpAnswer{302, "/next", ""});
    };
    auto r = loadBanList(sys, *cache, seven, "https://h");
    ASSERT_EQ(sys.hops.size(), c.hops);
    for (const auto& hop : sys.hops) EXPECT_EQ(hop.deadline, deadline);
    if (c.failure.empty()) {
      EXPECT_EQ(r.kind, ListKind::List);
      continue;
    }
    EXPECT_EQ(r.kind, ListKind::FetchFailure);
    EXPECT_EQ(r.error.text, "Get \"https://h/next\": " + c.failure);
  }
}

TEST_F(CheckerBanList, ABodyPastTheBoundIsAFailedFetch) {
  const std::size_t bound = 16u << 20;
  for (std::size_t size : {bound, bound + 1}) {
    FreshCache();
    Serve(std::string(size, 'x'));
    auto r = Load("https://h");
    if (size == bound) {
      EXPECT_EQ(r.kind, ListKind::List);
      EXPECT_EQ(r.apps.size(), bound);
    } else {
      EXPECT_EQ(r.kind, ListKind::FetchFailure);
      EXPECT_EQ(r.error.text, "Get \"https://h/doexam/bannedapps\": the answer's body is longer than 16777216 bytes");
    }
  }
  // Also on a redirect, whose body is not otherwise read.
  FreshCache();
  sys.http = [&](const HttpHop&) { return HttpResult(HttpAnswer{302, "/next", std::string(bound + 1, 'x')}); };
  EXPECT_EQ(Load("https://h").kind, ListKind::FetchFailure);
}

TEST(CheckerHttpErrorText, SystemTextElseWhatTheCodeMeans) {
  FakeSystem sys;
  sys.httpMessages[12029] = "A connection with the server could not be established\r\n";
  sys.httpMessages[12031] = "\r\n";  // no text after all
  struct Case {
    std::uint32_t code;
    std::string text;
  };
  const std::string tls = "the TLS connection failed: the server's certificate could not be verified";
  const Case cases[] = {
      {12029, "A connection with the server could not be established"},
      {12002, "the operation timed out (winapi error #12002)"},
      {12007, "the server name could not be resolved (winapi error #12007)"},
      {12030, "the connection was reset or ended (winapi error #12030)"},
      {12152, "the server's answer is not valid HTTP (winapi error #12152)"},
      {12175, tls + " (winapi error #12175)"},
      {12157, tls + " (winapi error #12157)"},
      {12045, tls + " (winapi error #12045)"},
      {12038, tls + " (winapi error #12038)"},
      {12037, tls + " (winapi error #12037)"},
      {12031, "winapi error #12031"},
      {2, "File not found."},
  };
  for (const auto& c : cases) EXPECT_EQ(HttpErrorText(sys, c.code), c.text) << c.code;
}

TEST(CheckerHttpHop, SystemTimeoutsFromTheDeadline) {
  using std::chrono::milliseconds;
  HttpHop hop;
  const auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  struct Case {
    std::chrono::nanoseconds left;  // deadline - now
    std::uint32_t millisLeft;
    std::uint32_t connect;  // StepMillis of 30 s
  };
  const Case cases[] = {
      {milliseconds(5000), 5000, 5000},
      {milliseconds(45000), 45000, 30000},
      {std::chrono::microseconds(1500), 1, 1},  // whole milliseconds, never 0
      {std::chrono::microseconds(500), 1, 1},
      {milliseconds(0), 1, 1},                 // 0 would mean no limit to the system
      {milliseconds(-20), 1, 1},
      {std::chrono::hours(24 * 30), 0x7FFFFFFF, 30000},
  };
  for (const auto& c : cases) {
    hop.deadline = now + c.left;
    EXPECT_EQ(hop.MillisLeft(now), c.millisLeft) << c.left.count();
    EXPECT_EQ(hop.StepMillis(milliseconds(30000), now), c.connect) << c.left.count();
  }
}

TEST_F(CheckerBanList, OutcomesAndWhatTheyDoToTheCache) {
  Serve("not-found-list");
  EXPECT_EQ(Load("https://h").kind, ListKind::NotFound);
  Serve(R"({"status":"error"})");
  EXPECT_EQ(Load("https://h").kind, ListKind::ErrorAnswer);
  EXPECT_EQ(sys.hops.size(), 2u);  // neither filled the cache

  Serve("chat=Chat");
  auto first = Load("https://h");
  EXPECT_EQ(first.kind, ListKind::List);
  EXPECT_EQ(first.apps, "chat=Chat");
  Serve("not-found-list");
  auto cached = Load("https://h");
  EXPECT_EQ(cached.kind, ListKind::List);
  EXPECT_EQ(cached.apps, "chat=Chat");
  EXPECT_EQ(sys.hops.size(), 3u);
  EXPECT_THAT(out.Logs(), IsEmpty());
}

TEST_F(CheckerBanList, EachExamServerHasItsOwnList) {
  // A candidate's own server, named in a check of theirs, bans nothing...
  sys.http = [](const HttpHop& hop) {
    return HttpResult(HttpAnswer{200, "", hop.host == "candidate.example" ? "x=nothing" : "chat=Chat"});
  };
  EXPECT_EQ(Load("https://candidate.example").apps, "x=nothing");
  // ...and the exam client's check still gets the exam server's list.
  EXPECT_EQ(Load("https://exam.example").apps, "chat=Chat");
  EXPECT_EQ(sys.hops.size(), 2u);
  EXPECT_EQ(Load("https://candidate.example").apps, "x=nothing");
  EXPECT_EQ(Load("https://exam.example").apps, "chat=Chat");
  EXPECT_EQ(sys.hops.size(), 2u);
  // The base URL is the key as written: another spelling is fetched on its own.
  EXPECT_EQ(Load("https://exam.example/").apps, "chat=Chat");
  EXPECT_EQ(sys.hops.size(), 3u);
  // No base URL means the default exam server, which shares its entry with the same URL written out.
  Load("");
  Load(settings.defaultExamServer);
  EXPECT_EQ(sys.hops.size(), 4u);
  // Each entry keeps its own 1800 s.
  sys.now += 1000;
  Load("https://other.example");
  sys.now += 801;
  Load("https://exam.example");
  Load("https://other.example");
  EXPECT_EQ(sys.hops.size(), 6u);
}

TEST_F(CheckerBanList, AtMostSixteenServersAreKeptTheOldestDropped) {
  Serve("a=1");
  auto url = [](int i) { return "https://s" + std::to_string(i) + ".example"; };
  for (int i = 0; i < 16; ++i) Load(url(i));
  EXPECT_EQ(sys.hops.size(), 16u);
  for (int i = 0; i < 16; ++i) Load(url(i));
  EXPECT_EQ(sys.hops.size(), 16u);  // all sixteen kept
  sys.now += 1801;
  Load(url(0));  // stale: fetched and stored again, now the newest
  EXPECT_EQ(sys.hops.size(), 17u);
  sys.now -= 1801;
  Load(url(16));  // a seventeenth drops the one stored longest ago, s1
  EXPECT_EQ(sys.hops.size(), 18u);
  Load(url(1));
  EXPECT_EQ(sys.hops.size(), 19u);
  Load(url(0));
  Load(url(16));
  EXPECT_EQ(sys.hops.size(), 19u);
}

TEST_F(CheckerBanList, CutOffBodyIsAFailedFetchAndNotCached) {
  struct Case {
    HttpAnswer answer;
    std::string failure;  // empty: the body is the list
  };
  const Case cases[] = {
      {{200, "", "a=1;b", "", 12030},
       "the answer's body was cut off: the connection was reset or ended (winapi error #12030)"},
      {{200, "", "a=1;b", "12"}, "the answer's body ended after 5 of the 12 bytes its Content-Length gives"},
      {{200, "", "", " 1"}, "the answer's body ended after 0 of the 1 bytes its Content-Length gives"},
      {{200, "", "a=1;b", "5"}, ""},
      {{200, "", "a=1;b", ""}, ""},  // no length: the body ends with the connection
      {{404, "", "a=1;b", "12"}, "the answer's body ended after 5 of the 12 bytes its Content-Length gives"},
  };
  for (const auto& c : cases) {
    FreshCache();
    sys.hops.clear();
    OutputCapture capture;
    sys.http = [&](const HttpHop&) { return HttpResult(c.answer); };
    auto r = Load("https://h");
    if (c.failure.empty()) {
      EXPECT_EQ(r.kind, ListKind::List);
      EXPECT_EQ(r.apps, c.answer.body);
      continue;
    }
    ASSERT_EQ(r.kind, ListKind::FetchFailure) << c.failure;
    EXPECT_EQ(r.error.text, "Get \"https://h/doexam/bannedapps\": " + c.failure);
    EXPECT_THAT(capture.Logs(), ElementsAre("http.Get err: " + r.error.text));
    // Nothing was cached: the next check fetches again.
    Serve("a=1;b=2");
    EXPECT_EQ(Load("https://h").apps, "a=1;b=2");
    EXPECT_EQ(sys.hops.size(), 2u);
  }
  // A redirect's body is not the list: a cut-off one is still followed.
  FreshCache();
  sys.http = [](const HttpHop& hop) {
    if (hop.target == "/next") return HttpResult(HttpAnswer{200, "", "a=1"});
    return HttpResult(HttpAnswer{302, "/next", "", "100", 12030});
  };
  EXPECT_EQ(Load("https://h").apps, "a=1");
}

// The list comes over TLS: plain http only from a loopback host, the test
// servers' place, and no request is sent to any other http URL.
TEST_F(CheckerBanList, PlainHttpOnlyFromALoopbackHost) {
  struct Case {
    std::string base;
    bool fetched;
  };
  const Case cases[] = {
      {"https://exam.example", true},     {"http://127.0.0.1:8080", true},  {"http://127.255.0.9", true},
      {"http://localhost:1", true},       {"http://LocalHost", true},       {"http://[::1]:8", true},
      {"http://[::ffff:127.0.0.1]", true}, {"http://[0:0::1]", true},
      {"http://exam.example", false},     {"HTTP://exam.example:443", false}, {"http://10.0.0.1", false},
      {"http://128.0.0.1", false},        {"http://2130706433", false},     {"http://127.0.0.1.example", false},
      {"http://[::2]", false},            {"http://localhost.example", false}, {"http://169.254.169.254", false},
  };
  for (const auto& c : cases) {
    FreshCache();
    sys.hops.clear();
    Serve("a=1");
    OutputCapture capture;
    auto r = Load(c.base);
    if (c.fetched) {
      EXPECT_EQ(r.kind, ListKind::List) << c.base << " " << r.error.text;
      EXPECT_EQ(sys.hops.size(), 1u) << c.base;
      continue;
    }
    ASSERT_EQ(r.kind, ListKind::FetchFailure) << c.base;
    EXPECT_THAT(sys.hops, IsEmpty()) << c.base;
    EXPECT_THAT(r.error.text, HasSubstr("refused the scheme \"http\": the list is fetched only over https"));
    EXPECT_THAT(capture.Logs(), ElementsAre("http.Get err: " + r.error.text));
  }
  EXPECT_EQ(Load("http://exam.example").error.text,
            "Get \"http://exam.example/doexam/bannedapps\": refused the scheme \"http\": the list is fetched only over "
            "https (plain http only from a loopback host or a host named in HKLM\\Software\\Pellomar\\HttpHosts)");
}

// The registry's UTF-16LE bytes of a REG_SZ.
std::string RegSz(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out + std::string(2, '\0');
}

// A host the administrator names in HttpHosts (read through the machine's
// reader, at each fetch) serves its list over plain http; the redirect rules
// keep plain http to that same host.
TEST_F(CheckerBanList, PlainHttpFromAHostTheAdministratorNames) {
  std::optional<base::MachineValue> value;
  int reads = 0;
  Settings lan = BuildSettings([&](std::string_view name) -> std::optional<base::MachineValue> {
    if (name != kHttpHostsValue) return std::nullopt;
    ++reads;
    return value;
  });
  auto load = [&](std::string_view base) {
    FreshCache();
    sys.hops.clear();
    return loadBanList(sys, *cache, lan, base);
  };
  Serve("a=1");
  EXPECT_EQ(load("http://exam.school.lan").kind, ListKind::FetchFailure);
  EXPECT_THAT(sys.hops, IsEmpty());
  EXPECT_EQ(reads, 1);

  value = base::MachineValue{1, RegSz("10.0.0.5;Exam.School.lan")};
  {
    OutputCapture capture;
    auto r = load("http://exam.school.lan:8080");
    ASSERT_EQ(r.kind, ListKind::List) << r.error.text;
    ASSERT_EQ(sys.hops.size(), 1u);
    EXPECT_FALSE(sys.hops[0].https);
    EXPECT_EQ(sys.hops[0].host, "exam.school.lan");
    EXPECT_THAT(capture.Logs(),
                ElementsAre("plain http allowed: HKLM\\Software\\Pellomar\\HttpHosts names exam.school.lan, so "
                            "\"http://exam.school.lan:8080/doexam/bannedapps\" is fetched without TLS"));
  }
  EXPECT_EQ(reads, 2) << "read again at the next fetch";
  EXPECT_EQ(load("http://10.0.0.5").kind, ListKind::List);
  EXPECT_EQ(load("http://10.0.0.6").kind, ListKind::FetchFailure);
  EXPECT_EQ(load("http://school.lan").kind, ListKind::FetchFailure);
  EXPECT_EQ(load("https://exam.school.lan").kind, ListKind::List);
  // Removed from the machine: refused at once, no restart.
  value.reset();
  EXPECT_EQ(load("http://exam.school.lan").kind, ListKind::FetchFailure);

  value = base::MachineValue{1, RegSz("exam.school.lan 10.0.0.5")};
  struct Case {
    std::string from, to, refusal;  // refusal: empty when followed
  };
  const Case cases[] = {
      {"http://exam.school.lan", "/list", ""},
      {"http://exam.school.lan", "http://EXAM.school.lan:81/list", ""},  // the same host, another port
      {"http://exam.school.lan", "https://mirror.example/list", ""},     // up to TLS
      {"http://exam.school.lan", "http://10.0.0.5/list",
       "refused a redirect to plain http on another host (\"http://10.0.0.5/list\")"},
      {"http://exam.school.lan", "http://mirror.example/list", "refused a redirect to plain http on another host"},
      {"http://exam.school.lan", "http://127.0.0.1:50360/list?action=show",
       "refused a redirect to a loopback address (\"http://127.0.0.1:50360/list\")"},
      {"http://127.0.0.1:1", "http://exam.school.lan/list", "refused a redirect to plain http on another host"},
      {"https://exam.school.lan", "http://exam.school.lan/list", "refused a redirect from https to http"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    sys.http = [&](const HttpHop& hop) {
      if (hop.target == "/list") return HttpResult(HttpAnswer{200, "", "a=1"});
      return HttpResult(HttpAnswer{302, c.to, ""});
    };
    auto r = load(c.from);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.kind, ListKind::List) << r.error.text;
      EXPECT_EQ(sys.hops.size(), 2u);
      continue;
    }
    ASSERT_EQ(r.kind, ListKind::FetchFailure);
    EXPECT_EQ(sys.hops.size(), 1u);
    EXPECT_THAT(r.error.text, HasSubstr(c.refusal));
  }
}

// A redirect keeps to TLS, and a server elsewhere cannot send the fetch to
// this machine (the service's own routes among its ports) or to the link's
// hosts; no request goes to a refused place.
TEST_F(CheckerBanList, WhereARedirectMayLead) {
  struct Case {
    std::string from, to, refusal;  // refusal: empty when followed
  };
  const Case cases[] = {
      {"https://exam.example", "https://mirror.example/list", ""},
      {"https://exam.example", "https://10.1.2.3/list", ""},
      {"http://127.0.0.1:1", "https://mirror.example/list", ""},
      {"http://127.0.0.1:1", "http://localhost:2/list", ""},  // from this machine to this machine
      {"https://exam.example", "http://exam.example/list?token=k",
       "refused a redirect from https to http (\"http://exam.example/list\")"},
      {"https://exam.example", "HTTP://mirror.example:80/list",
       "refused a redirect from https to http (\"http://mirror.example:80/list\")"},
      {"http://127.0.0.1:1", "http://mirror.example/list", "refused a redirect to plain http on another host"},
      {"https://exam.example", "https://127.0.0.1:50360/list?action=show",
       "refused a redirect to a loopback address (\"https://127.0.0.1:50360/list\")"},
      {"https://exam.example", "https://localhost/list", "refused a redirect to a loopback address"},
      {"https://exam.example", "https://[::1]/list", "refused a redirect to a loopback address"},
      {"https://exam.example", "https://[::ffff:7f00:1]/list", "refused a redirect to a loopback address"},
      {"https://exam.example", "//127.0.0.2/list", "refused a redirect to a loopback address"},
      {"https://exam.example", "https://169.254.169.254/list",
       "refused a redirect to a link-local address (\"https://169.254.169.254/list\")"},
      {"https://exam.example", "https://[fe80::1]/list", "refused a redirect to a link-local address"},
      {"https://exam.example", "https://[FEBF::1]/list", "refused a redirect to a link-local address"},
      {"http://127.0.0.1:1", "https://169.254.1.1/list", "refused a redirect to a link-local address"},
      {"https://exam.example", "https://[fec0::1]/list", ""},
      {"https://exam.example", "https://169.255.0.1/list", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    FreshCache();
    sys.hops.clear();
    sys.http = [&](const HttpHop& hop) {
      if (hop.target == "/list") return HttpResult(HttpAnswer{200, "", "a=1"});
      return HttpResult(HttpAnswer{302, c.to, ""});
    };
    auto r = Load(c.from);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.kind, ListKind::List);
      EXPECT_EQ(sys.hops.size(), 2u);
      continue;
    }
    ASSERT_EQ(r.kind, ListKind::FetchFailure);
    EXPECT_EQ(sys.hops.size(), 1u);  // the refused URL was never requested
    EXPECT_THAT(r.error.text, HasSubstr(c.refusal));
    EXPECT_THAT(r.error.text, Not(HasSubstr("token")));
    EXPECT_THAT(r.error.text, Not(HasSubstr("action")));
  }
}

TEST_F(CheckerBanList, FreshFor1800SecondsFromTheStartOfTheFetch) {
  Serve("a=1");
  std::int64_t t = sys.now;
  sys.http = [&](const HttpHop&) {
    sys.now += 5;  // the answer takes time; the list's time is when the fetch began
    return HttpResult(HttpAnswer{200, "", "a=1"});
  };
  ASSERT_EQ(Load("https://h").apps, "a=1");
  sys.now = t + 1800;
  EXPECT_EQ(Load("https://h").apps, "a=1");
  EXPECT_EQ(sys.hops.size(), 1u);
  sys.now = t - 100000;  // the clock was set back: still fresh
  EXPECT_EQ(Load("https://h").apps, "a=1");
  EXPECT_EQ(sys.hops.size(), 1u);
  sys.now = t + 1801;
  Serve("b=2");
  EXPECT_EQ(Load("https://h").apps, "b=2");
  EXPECT_EQ(sys.hops.size(), 2u);
}

// The default exam server and its written-out URL are one list: fetched under
// one name, it is found under the other.
TEST_F(CheckerBanList, TheDefaultServerIsOneListUnderEitherName) {
  Serve("a=1");
  EXPECT_EQ(Load(settings.defaultExamServer).apps, "a=1");
  Serve("b=2");
  EXPECT_EQ(Load("").apps, "a=1");
  EXPECT_EQ(sys.hops.size(), 1u);
}

TEST_F(CheckerBanList, EmptyListIsCachedButFetchedAgain) {
  Serve("");
  auto r = Load("https://h");
  EXPECT_EQ(r.kind, ListKind::List);
  EXPECT_EQ(r.apps, "");
  Load("https://h");
  EXPECT_EQ(sys.hops.size(), 2u);
}

TEST_F(CheckerBanList, StaleCacheAndFailingServerGiveTheFailureNotTheOldList) {
  Serve("a=1");
  Load("https://h");
  sys.now += 1801;
  sys.http = [](const HttpHop&) { return HttpResult(std::unexpected(12029u)); };
  auto r = Load("https://h:81");
  EXPECT_EQ(r.kind, ListKind::FetchFailure);
  EXPECT_EQ(r.error.text, "Get \"https://h:81/doexam/bannedapps\": the connection was refused or could not be made (winapi error #12029)");
  EXPECT_THAT(out.Logs(), ElementsAre("http.Get err: Get \"https://h:81/doexam/bannedapps\": the connection was refused or could not be made (winapi error #12029)"));
  // The old list was kept: once the server answers again within its time, fine.
  sys.now -= 1801;
  EXPECT_EQ(Load("https://h").apps, "a=1");
}

TEST_F(CheckerBanList, ErrorsNeverShowTheKey) {
  const std::string key(settings::banAppKey);
  struct Case {
    std::string domain;
    std::function<HttpResult(const HttpHop&)> http;
    std::string text;
  };
  const Case cases[] = {
      {"https://h\x01", nullptr, "parse \"https://h%01/doexam/bannedapps\": invalid control character in URL"},
      // An outside line break stays inside the one log line.
      {"https://h\n2026/01/01 00:00:00 x", nullptr,
       "parse \"https://h%0A2026/01/01 00:00:00 x/doexam/bannedapps\": invalid control character in URL"},
      {"https://h/%\r\n", nullptr, "parse \"https://h/%%0D%0A/doexam/bannedapps\": invalid URL escape \"%%0D%0A\""},
      {"https://h:x", nullptr, "parse \"https://h:x/doexam/bannedapps\": invalid port \":x\" after host"},
      {"ftp://h", nullptr, "Get \"ftp://h/doexam/bannedapps\": unsupported protocol scheme \"ftp\""},
      {"examsrv", nullptr, "Get \"examsrv/doexam/bannedapps\": unsupported protocol scheme \"\""},
      {"http://", nullptr, "Get \"http:///doexam/bannedapps\": no Host in request URL"},
      {"https://h:70000", nullptr, "Get \"https://h:70000/doexam/bannedapps\": invalid port \":70000\""},
      {"https://h",
       [](const HttpHop&) { return HttpResult(HttpAnswer{302, "/moved?token=secret&x=" + std::string(settings::banAppKey), ""}); },
       "Get \"https://h/moved\": stopped after 10 redirects"},
      {"https://h",
       [](const HttpHop&) { return HttpResult(HttpAnswer{301, "http://x y/?k=" + std::string(settings::banAppKey), ""}); },
       "Get \"https://h/doexam/bannedapps\": failed to parse Location header \"http://x y/\": invalid character \" \" in host name"},
  };
  for (const auto& c : cases) {
    FreshCache();
    OutputCapture capture;
    sys.http = c.http ? c.http : [](const HttpHop&) { return HttpResult(HttpAnswer{200, "", "x=1"}); };
    auto r = Load(c.domain);
    ASSERT_EQ(r.kind, ListKind::FetchFailure) << c.domain;
    EXPECT_EQ(r.error.text, c.text);
    EXPECT_THAT(r.error.text, Not(HasSubstr(key)));
    EXPECT_THAT(capture.Logs(), ElementsAre("http.Get err: " + c.text));
  }
}

TEST_F(CheckerBanList, RedirectsFollowedAtMostNineTimes) {
  int answered = 0;
  int redirects = 9;
  sys.http = [&](const HttpHop& hop) {
    ++answered;
    if (answered <= redirects) {
      static const int codes[] = {301, 302, 303, 307, 308};
      return HttpResult(HttpAnswer{codes[answered % 5], "hop" + std::to_string(answered) + "?q=1", ""});
    }
    return HttpResult(HttpAnswer{200, "", "at " + hop.target});
  };
  auto r = Load("https://h/a/");
  ASSERT_EQ(r.kind, ListKind::List);
  EXPECT_EQ(r.apps, "at /a//doexam/hop9?q=1");
  EXPECT_EQ(sys.hops.size(), 10u);

  FreshCache();
  sys.hops.clear();
  answered = 0;
  redirects = 10;
  auto tooMany = Load("https://h");
  EXPECT_EQ(tooMany.kind, ListKind::FetchFailure);
  EXPECT_EQ(tooMany.error.text, "Get \"https://h/doexam/hop9\": stopped after 10 redirects");
  EXPECT_EQ(sys.hops.size(), 10u);
}

// Only a 2xx answer can be the list; the not-found and error answers keep
// their kinds whatever the status. An error page is a failed fetch, not cached.
TEST_F(CheckerBanList, AListNeedsA2xxStatus) {
  struct Case {
    int status;
    std::string location, body;
    ListKind kind;
  } cases[] = {
      {200, "", "a=1", ListKind::List},
      {204, "", "", ListKind::List},
      {500, "/elsewhere", "<html>Internal Server Error</html>", ListKind::FetchFailure},
      {302, "", "a=1", ListKind::FetchFailure},  // a redirect without a Location
      {404, "", "404 page not found", ListKind::FetchFailure},
      {404, "", "not-found-list", ListKind::NotFound},
      {500, "", R"({"status":"error","error":"no exam"})", ListKind::ErrorAnswer},
  };
  for (const auto& c : cases) {
    FreshCache();
    sys.http = [&](const HttpHop&) { return HttpResult(HttpAnswer{c.status, c.location, c.body}); };
    auto out = Load("https://h");
    EXPECT_EQ(out.kind, c.kind) << c.status << " " << c.body;
    if (c.kind == ListKind::FetchFailure) {
      EXPECT_EQ(out.error.text, "Get \"https://h/doexam/bannedapps\": the answer's status is " + std::to_string(c.status) +
                                    ", and its body is neither a list's answer nor an error answer");
      EXPECT_EQ(cache->Get("https://h").data, "") << "not cached";
    }
  }
}

TEST_F(CheckerBanList, EachHopPicksItsProxy) {
  sys.env = {{"HTTPS_PROXY", "proxy.example:3128"},
             {"http_proxy", "http://user:p%40ss@plain.example"},
             {"NO_PROXY", "internal.example, .corp"}};
  int n = 0;
  sys.http = [&](const HttpHop&) {
    const char* next[] = {"https://exam.example/x", "https://exam.corp/y", "https://internal.example/z"};
    if (n < 3) return HttpResult(HttpAnswer{302, next[n++], ""});
    return HttpResult(HttpAnswer{200, "", "ok=1"});
  };
  ASSERT_EQ(Load("http://127.0.0.1:8080").kind, ListKind::List);
  ASSERT_EQ(sys.hops.size(), 4u);
  EXPECT_EQ(sys.hops[0].proxy, "plain.example:80");
  EXPECT_EQ(sys.hops[0].proxyUser, "user");
  EXPECT_EQ(sys.hops[0].proxyPassword, "p@ss");
  EXPECT_EQ(sys.hops[1].proxy, "proxy.example:3128");
  EXPECT_EQ(sys.hops[2].proxy, "");
  EXPECT_EQ(sys.hops[3].proxy, "");
  EXPECT_FALSE(sys.hops[3].machineProxy);

  // As the Windows service no user's variables are read: every hop goes
  // through the machine's WinHTTP proxy setting.
  sys.hops.clear();
  n = 0;
  Settings service = settings;
  service.machineProxy = true;
  FreshCache();
  ASSERT_EQ(loadBanList(sys, *cache, service, "http://127.0.0.1:8080").kind, ListKind::List);
  ASSERT_EQ(sys.hops.size(), 4u);
  for (const HttpHop& hop : sys.hops) {
    EXPECT_EQ(hop.proxy, "");
    EXPECT_TRUE(hop.machineProxy);
  }
}

TEST_F(CheckerBanList, ConcurrentStaleChecksEndWithOneWholeList) {
  std::atomic<int> fetches{0};
  sys.http = [&](const HttpHop&) {
    int k = fetches++;
    std::this_thread::sleep_for(std::chrono::milliseconds(k % 3));
    return HttpResult(HttpAnswer{200, "", "list" + std::to_string(k) + "=" + std::string(200, 'x')});
  };
  std::vector<std::thread> threads;
  std::vector<std::string> got(10);
  for (int i = 0; i < 10; ++i) threads.emplace_back([&, i] { got[i] = Load("https://h").apps; });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_THAT(g, ::testing::MatchesRegex("list[0-9]=x{200}"));
  std::string after = Load("https://h").apps;
  EXPECT_THAT(after, ::testing::MatchesRegex("list[0-9]=x{200}"));
}

}  // namespace
}  // namespace checker
