// The texts of the HTTP layer: durations, client addresses, request log
// entries, failure reports, request targets, forms and the command line.
#include <gtest/gtest.h>

#include <chrono>

#include "service/cli.h"
#include "service/form.h"
#include "service/logger.h"
#include "service/mode.h"
#include "service/recovery.h"
#include "service/server.h"
#include "service/target.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <regex>

using namespace std::chrono_literals;
using service::Fields;

// Checks the service's text functions by exact result: each test feeds fixed strings, times or
// error codes in and compares what comes back, so no clock or socket takes part. Several tests
// walk a local table and stream the input into the failure message, which names the row that
// broke. The tests share no state and can run in any order.
TEST(Duration, GoForm) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* out;
  } cases[] = {
      {0ns, "0s"},          {1ns, "1ns"},           {999ns, "999ns"},         {1500ns, "1.5\xc2\xb5s"},
      {40us, "40\xc2\xb5s"}, {1500us, "1.5ms"},      {1ms, "1ms"},             {123456789ns, "123.456789ms"},
      {1500ms, "1.5s"},     {75s, "1m15s"},         {90s, "1m30s"},           {3600s, "1h0m0s"},
      {3723500ms, "1h2m3.5s"},
      // Each unit's boundaries: the last value of the smaller unit, then
      // the first of the larger one, with no zeros after the point.
      {1000ns, "1\xc2\xb5s"},  {999999ns, "999.999\xc2\xb5s"}, {1000000ns, "1ms"},
      {999999999ns, "999.999999ms"}, {1s, "1s"},  {59999999999ns, "59.999999999s"},
      {60s, "1m0s"},  {3599s, "59m59s"},  {1001ns, "1.001\xc2\xb5s"},  {1000001ns, "1.000001ms"},
      {-1ns, "-1ns"},  {-1500ms, "-1.5s"},
      {std::chrono::nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  // The last row guards the sign handling: nanoseconds::min() has a magnitude one above the
  // largest value, so it cannot be negated in its own type. As a plain example, 3723500ms is 3600
  // s + 120 s + 3.5 s, hence "1h2m3.5s". Once hours appear, zero minutes and seconds are still
  // written, as in "1h0m0s".
  for (const auto& c : cases) EXPECT_EQ(service::FormatDuration(c.d), c.out) << c.d.count();
}

TEST(ClientAddress, ForwardingHeaders) {
  struct Case {
    const char* peer;
    bool v4;
    std::vector<service::Header> headers;
    const char* out;
  } cases[] = {
      {"127.0.0.1", true, {}, "127.0.0.1"},
      {"127.0.0.1", true, {{"X-Forwarded-For", "10.1.2.3, 192.168.0.9"}}, "10.1.2.3"},
      {"127.0.0.1", true, {{"X-Forwarded-For", "10.1.2.3, nothost"}, {"X-Real-IP", "172.16.0.1"}}, "172.16.0.1"},
      {"127.0.0.1", true, {{"X-Forwarded-For", "bad"}, {"X-Real-IP", "bad"}}, "127.0.0.1"},
      {"127.0.0.1", true, {{"x-real-ip", " ::1 "}}, "::1"},
      {"::1", false, {{"X-Forwarded-For", "10.1.2.3"}}, "::1"},
  };
  for (const auto& c : cases) {
    service::Request r;
    r.remoteAddr = c.peer;
    r.remoteIsV4 = c.v4;
    r.headers = c.headers;
    EXPECT_EQ(service::ClientAddress(r), c.out);
  }
}

TEST(LogEntry, ExactBytes) {
  service::LogEntry e{"2022/08/19 - 16:46:23", 200, 1500us, "127.0.0.1", "GET", "/", "x=1", {}};
  // Columns have fixed widths: the latency is right-aligned in 13 characters and the address in
  // 15, while the method is left-aligned in 7, the length of "OPTIONS".
  EXPECT_EQ(service::FormatLogEntry(e, false),
            "[PELLOMAR] 2022/08/19 - 16:46:23 | 200 |         1.5ms |       127.0.0.1 | GET      \"/?x=1\"\n");
  e.latency = 75s + 300ms;  // above a minute: whole seconds
  e.status = 500;
  e.method = "OPTIONS";
  // With an empty query the "?" must go too, so the entry shows just the path.
  e.rawQuery = "";
  e.errors = {"first", "second"};
  EXPECT_EQ(service::FormatLogEntry(e, false),
            "[PELLOMAR] 2022/08/19 - 16:46:23 | 500 |         1m15s |       127.0.0.1 | OPTIONS  \"/\"\n"
            "Error #01: first\nError #02: second\n");
  // The micro sign takes two bytes but one column. "40us" with that sign is 4 characters and needs
  // 9 blanks to fill 13; padding by bytes would add only 8 and shift the columns after it.
  e = {"2022/08/19 - 16:46:23", 404, 40us, "127.0.0.1", "POST", "/x", "", {}};
  EXPECT_EQ(service::FormatLogEntry(e, true),
            "[PELLOMAR] 2022/08/19 - 16:46:23 |\x1b[90;43m 404 \x1b[0m|          40\xc2\xb5s |       127.0.0.1 "
            "|\x1b[97;46m POST    \x1b[0m \"/x\"\n");
}

TEST(FailureReports, Form) {
  // Both time stamps are passed in as text, in two different layouts, which is what lets the
  // report be compared byte for byte.
  EXPECT_EQ(service::FailureReport("2022/08/19 16:46:23", "2022/08/19 - 16:46:23", "boom", "f.cpp:1 (0x1)\n\tf\n"),
            "\n\n\x1b[31m2022/08/19 16:46:23 [Recovery] 2022/08/19 - 16:46:23 failure caught in a request handler:\n"
            "boom\nf.cpp:1 (0x1)\n\tf\n\x1b[0m\n");
  service::Request r;
  r.method = "GET";
  r.target = "/x";
  // The lower-case name shows that masking does not hang on the usual spelling. The value comes
  // out as "*", while Host keeps its own.
  r.headers = {{"Host", "h"}, {"authorization", "Basic c2VjcmV0"}};
  EXPECT_EQ(service::ClientGoneReport("D T", "write: broken pipe", r.MaskedHead()),
            "\n\n\x1b[31mD T write: broken pipe\nGET /x HTTP/1.1\r\nHost: h\r\nauthorization: *\r\n\r\n\x1b[0m\n");
}

TEST(Forms, QueryParsing) {
  // Pairs keep their order and duplicates stay. "bad=%zz" is dropped for its broken escape,
  // "semi;colon=1" for the semicolon, and the empty piece between "&&" adds nothing. "k" gets an
  // empty value and "=v" an empty name.
  Fields f = service::ParseQuery("a=1&b=x+y%21&a=2&bad=%zz&semi;colon=1&&k&=v");
  EXPECT_EQ(f, (Fields{{"a", "1"}, {"b", "x y!"}, {"a", "2"}, {"k", ""}, {"", "v"}}));
  EXPECT_EQ(service::FirstValue(f, "a"), "1");
  // An absent name gives the same "" as a name sent without a value, so FirstValue alone cannot
  // tell the two apart.
  EXPECT_EQ(service::FirstValue(f, "missing"), "");
}

// Origin form, absolute form (whose authority the guard screens) and "*";
// the path decoded with "+" kept, the query as sent.
TEST(RequestTarget, Forms) {
  // A broken escape refuses the whole target, whereas ParseQuery drops only the pair that holds
  // it: "/a%2" ends too early and "/a%g0" has a digit that is not hexadecimal. A decoded slash is
  // kept as it is, so "/%2fx" becomes "//x".
  struct Case {
    const char* target;
    bool ok;
    const char* authority;
    const char* path;
    const char* query;
  } cases[] = {
      {"/check/canenter?d=a%20b", true, "", "/check/canenter", "d=a%20b"},
      {"/a%20b+c", true, "", "/a b+c", ""},
      {"/%2fx", true, "", "//x", ""},
      {"?x=1", true, "", "/", "x=1"},
      {"*", true, "", "*", ""},
      {"http://127.0.0.1:50360/exam/exit?x", true, "127.0.0.1:50360", "/exam/exit", "x"},
      {"HTTPS://Evil.Example", true, "Evil.Example", "/", ""},  // a scheme in any letter case
      {"http://evil.example?x=1", true, "evil.example", "/", "x=1"},
      {"http://", false, "", "", ""},
      {"http://h#f/x", false, "", "", ""},  // a request target carries no fragment
      {"ftp://h/x", false, "", "", ""},
      {"x/y", false, "", "", ""},
      {"", false, "", "", ""},
      {"/a%2", false, "", "", ""},
      {"/a%g0", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto t = service::ReadTarget(c.target);
    // ASSERT stops the test on a mismatch, which leaves the check below to skip only the rows that
    // expect a refusal.
    ASSERT_EQ(t.has_value(), c.ok) << c.target;
    if (!t) continue;
    EXPECT_EQ(t->authority, c.authority) << c.target;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->rawQuery, c.query) << c.target;
  }
}

TEST(Forms, BodyForms) {
  EXPECT_EQ(service::ParseBodyForm("application/x-www-form-urlencoded; charset=utf-8", "pids=1%2C2&pids=3"),
            (Fields{{"pids", "1,2"}, {"pids", "3"}}));
  // Text before the first boundary is ignored, and the part with a filename yields no field. The
  // second part has a lower-case header name and a Content-Type of its own, yet still counts as a
  // field.
  std::string multipart =
      "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\nfile body\r\n"
      "--XyZ\r\ncontent-disposition: form-data; name=\"pids\"\r\nContent-Type: text/plain\r\n\r\n12,34\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"pids\"\r\n\r\n56\r\n--XyZ--\r\n";
  EXPECT_EQ(service::ParseBodyForm("multipart/form-data; boundary=XyZ", multipart),
            (Fields{{"pids", "12,34"}, {"pids", "56"}}));
  EXPECT_EQ(service::ParseBodyForm("multipart/form-data; boundary=\"XyZ\"", multipart).size(), 2u);
  // The part breaks off before its headers end, so no field comes out of it, not even a partial
  // one.
  EXPECT_TRUE(service::ParseBodyForm("multipart/form-data; boundary=XyZ", "--XyZ\r\nbroken").empty());
  // The content type decides whether the body is read at all: the same "pids=1" would parse as a
  // URL-encoded form, but gives nothing under another type or none.
  EXPECT_TRUE(service::ParseBodyForm("text/plain", "pids=1").empty());
  EXPECT_TRUE(service::ParseBodyForm("", "pids=1").empty());
}

TEST(CommandLine, Options) {
  using service::ParseCommandLine;
  // The list starts after the program's name, and an empty one leaves the default address in
  // place.
  EXPECT_EQ(ParseCommandLine({}).listen, "127.0.0.1:50360");
  EXPECT_EQ(ParseCommandLine({"-l", "127.0.0.1:8080"}).listen, "127.0.0.1:8080");
  EXPECT_EQ(ParseCommandLine({"--l=127.0.0.2:1"}).listen, "127.0.0.2:1");
  // A repeated option takes its last value. The line also covers "=" after a single dash.
  EXPECT_EQ(ParseCommandLine({"-l=:9", "-l", "x:1"}).listen, "x:1");
  EXPECT_TRUE(ParseCommandLine({"--help"}).help);
  // An option without its value and an unknown option are both reported through the error text.
  EXPECT_FALSE(ParseCommandLine({"-l"}).error.empty());
  EXPECT_FALSE(ParseCommandLine({"-x"}).error.empty());
  EXPECT_EQ(ParseCommandLine({"serve", "-l", "a:1"}).listen, "127.0.0.1:50360");  // stops at a non-option
}

TEST(Mode, Values) {
  EXPECT_EQ(service::ParseMode(""), service::Mode::Debug);
  EXPECT_EQ(service::ParseMode("debug"), service::Mode::Debug);
  EXPECT_EQ(service::ParseMode("release"), service::Mode::Release);
  EXPECT_EQ(service::ParseMode("test"), service::Mode::Test);
  // Mode names are matched with their exact letter case, and an unknown one gives an empty result
  // rather than falling back to Debug as "" does.
  EXPECT_FALSE(service::ParseMode("Release"));
  std::string msg = service::BadModeMessage("prod");
  // Only the parts a user needs are looked for: the rejected value, the accepted ones and the
  // variable's name. The wording around them may change freely.
  for (const char* part : {"\"prod\"", "\"debug\"", "\"release\"", "\"test\"", "PELLOMAR_MODE"})
    EXPECT_NE(msg.find(part), std::string::npos) << part;
}

TEST(Listener, AddressFormsAndErrorKinds) {
  std::string host, port;
  ASSERT_TRUE(service::SplitHostPort("127.0.0.1:50360", host, port));
  EXPECT_EQ(host + "|" + port, "127.0.0.1|50360");
  ASSERT_TRUE(service::SplitHostPort("[::1]:8080", host, port));
  EXPECT_EQ(host + "|" + port, "::1|8080");
  ASSERT_TRUE(service::SplitHostPort(":9", host, port));
  EXPECT_EQ(host + "|" + port, "|9");
  EXPECT_FALSE(service::SplitHostPort("127.0.0.1", host, port));
  // Without brackets the colons of an IPv6 address cannot be told from the one before the port, so
  // this form is refused.
  EXPECT_FALSE(service::SplitHostPort("::1:80", host, port));
  // A port is digits only, 0 to 65535 (0, or none, is any free port).
  for (const char* ok : {"127.0.0.1:0", "127.0.0.1:65535", "127.0.0.1:", "127.0.0.1:00080"})
    EXPECT_TRUE(service::SplitHostPort(ok, host, port)) << ok;
  // Two of these catch a number that wraps: 65536 would become 0 in 16 bits, and
  // 18446744073709551696 is 2^64 + 80, which would become port 80 in 64 bits. Signs, blanks and
  // hexadecimal are refused although common number parsers accept some of them.
  for (const char* bad : {"127.0.0.1:99999", "127.0.0.1:65536", "127.0.0.1:+80", "127.0.0.1:-1", "127.0.0.1: 80",
                          "127.0.0.1:80a", "127.0.0.1:0x50", "127.0.0.1:18446744073709551696"})
    EXPECT_FALSE(service::SplitHostPort(bad, host, port)) << bad;

  // These concern exhausted resources or a single connection that was dropped, so a later accept
  // can succeed. The next group means that the listening socket itself cannot be used.
  for (int e : {EMFILE, ENFILE, ENOBUFS, ECONNABORTED, ECONNRESET})
    EXPECT_TRUE(service::IsTemporaryAcceptError(std::error_code(e, std::system_category()))) << e;
  for (int e : {EBADF, EINVAL, ENOTSOCK})
    EXPECT_FALSE(service::IsTemporaryAcceptError(std::error_code(e, std::system_category()))) << e;
  // ECONNRESET and ECONNABORTED belong to both kinds, so which function to ask depends on whether
  // the error came from accepting or from an open connection. A timeout does not count as the
  // client having gone.
  for (int e : {EPIPE, ECONNRESET, ECONNABORTED})
    EXPECT_TRUE(service::IsClientGoneError(std::error_code(e, std::system_category()))) << e;
  EXPECT_FALSE(service::IsClientGoneError(std::error_code(ETIMEDOUT, std::system_category())));
}
