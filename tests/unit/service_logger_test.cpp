// The request log: durations, client addresses and log entries.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "service/logger.h"
#include "service/server.h"

using namespace std::chrono_literals;

// Below a second one unit is chosen and the rest follows as a fraction; from a minute on the parts
// are split. 3723500ms is 3600 s + 120 s + 3.5 s, hence "1h2m3.5s". The smallest count has no
// positive counterpart in 64 bits, so its sign cannot simply be flipped.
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
  for (const auto& c : cases) EXPECT_EQ(service::FormatDuration(c.d), c.out) << c.d.count();
}

// With the IPv4 loopback peer the first X-Forwarded-For entry wins, but one bad entry voids the
// whole header and X-Real-IP is tried next, then the peer itself. The "::1" peer has its header
// ignored.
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
  // The duration is right-aligned to 13 columns and the address to 15, while the method is padded
  // to 7.
  service::LogEntry e{"2022/08/19 - 16:46:23", 200, 1500us, "127.0.0.1", "GET", "/", "x=1", {}};
  EXPECT_EQ(service::FormatLogEntry(e, false),
            "[PELLOMAR] 2022/08/19 - 16:46:23 | 200 |         1.5ms |       127.0.0.1 | GET      \"/?x=1\"\n");
  e.latency = 75s + 300ms;  // above a minute: whole seconds
  e.status = 500;
  e.method = "OPTIONS";
  // With an empty query the "?" disappears as well.
  e.rawQuery = "";
  e.errors = {"first", "second"};
  EXPECT_EQ(service::FormatLogEntry(e, false),
            "[PELLOMAR] 2022/08/19 - 16:46:23 | 500 |         1m15s |       127.0.0.1 | OPTIONS  \"/\"\n"
            "Error #01: first\nError #02: second\n");
  e = {"2022/08/19 - 16:46:23", 404, 40us, "127.0.0.1", "POST", "/x", "", {}};
  // Padding counts characters, not bytes: the two-byte micro sign in "40\xc2\xb5s" takes one
  // column.
  EXPECT_EQ(service::FormatLogEntry(e, true),
            "[PELLOMAR] 2022/08/19 - 16:46:23 |\x1b[90;43m 404 \x1b[0m|          40\xc2\xb5s |       127.0.0.1 "
            "|\x1b[97;46m POST    \x1b[0m \"/x\"\n");
}
