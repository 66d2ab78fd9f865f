// The request guard's rules: which Host, Origin and Sec-Fetch-Site values a
// request may carry.
#include <gtest/gtest.h>

#include "service/guard.h"
#include "service/target.h"

namespace {

using service::GuardSettings;
using service::Screening;

// Shared by the tests below. The entries mix in spaces, capitals, ports and text that is no host
// or origin, so one constant covers both the clean-up of the lists and their use.
const GuardSettings kSettings = GuardSettings::FromLists(" exam.local , Proxy.Example:8080,bad name",
                                                         "https://exam.example, null ,http://Exam2.example:80/,/x");

TEST(Guard, SettingsListsAreNormalised) {
  EXPECT_EQ(kSettings.allowedHosts, (std::vector<std::string>{"exam.local", "proxy.example"}));
  // "null" names no page that may call: it is dropped like any other text that is no origin.
  EXPECT_EQ(kSettings.allowedOrigins, (std::vector<std::string>{"https://exam.example", "http://exam2.example"}));
  EXPECT_TRUE(GuardSettings::FromLists("", "").allowedOrigins.empty());
}

// Two separate questions are asked of each value: whether it is a well-formed host, and whether
// that host may be used. "evil.example" is valid but not allowed, while "[::1" fails the first
// question already.
TEST(Guard, HostValues) {
  struct Case {
    const char* value;
    bool valid;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:50360", true, true},
      {"127.0.0.1", true, true},
      {"localhost", true, true},
      {"LOCALHOST:50360", true, true},
      {"[::1]:50360", true, true},
      {"[::1]", true, true},
      {"10.1.2.3:8080", true, true},  // any IP literal: -l may name another address
      {"[fe80::1]:1", true, true},
      {"exam.local:50360", true, true},  // listed in the build setting
      {"EXAM.local", true, true},
      {"", true, true},  // an empty Host names no DNS name
      {"evil.example", true, false},
      {"localhost.evil.example:50360", true, false},
      {"localhost.", true, false},
      {"127.0.0.1.evil.example", true, false},
      {"1.2.3", false, false},  // a number, but no dotted quad (see host_values.txt)
      {"2130706433:80", false, false},
      {"exam.local.evil.example", true, false},
      {"[::1", false, false},
      {"[evil.example]:80", false, false},
      {"host:port", false, false},
      {":50360", false, false},
      {"a b", false, false},
      {"a/b", false, false},
      {"a@b", false, false},
  };
  for (const Case& c : cases) {
    auto host = service::HostPart(c.value);
    EXPECT_EQ(host.has_value(), c.valid) << c.value;
    // The second answer is compared just for values that parsed, so the last column means nothing
    // in rows marked invalid. The port plays no part here: "exam.local:50360" passes though the
    // list holds "exam.local".
    if (host) EXPECT_EQ(service::HostAllowed(*host, kSettings), c.allowed) << c.value;
  }
}

TEST(Guard, OriginValues) {
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"http://localhost", true},
      {"http://localhost:3000", true},
      {"https://127.0.0.1:50360", true},
      {"http://[::1]:8080", true},
      {"HTTP://LocalHost:1", true},
      {"https://exam.example", true},
      {"https://exam.example:443", true},  // the default port is no other origin
      {"http://exam2.example", true},
      {"null", false},  // even though listed above
      {"https://evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"https://exam.example.evil.example", false},
      {"https://exam.example:8443", false},
      {"http://exam.example", false},  // another scheme is another origin
      {"file://localhost", false},
      {"ftp://127.0.0.1", false},
      {"http://user@localhost", false},
      {"http://localhost/path", false},
      {"http://127.1", false},  // no IPv4 literal here, though Windows would read it as 127.0.0.1
      {"localhost", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(service::OriginAllowed(c.origin, kSettings), c.allowed) << c.origin;
}

// Builds a request without a socket. A minor version of 0 stands for HTTP/1.0, and the default of
// 1 for HTTP/1.1.
service::Request Req(std::vector<service::Header> headers, int minor = 1, std::string target = "/") {
  service::Request r;
  r.method = "POST";
  r.target = std::move(target);
  // The authority has to be filled in from the target, or the absolute-form rows would screen
  // nothing but the Host header. The value() call throws if ReadTarget gives no result, so a row's
  // target must be one it can read.
  r.authority = service::ReadTarget(r.target).value().authority;
  r.versionMinor = minor;
  r.headers = std::move(headers);
  return r;
}

TEST(Guard, ScreeningARequest) {
  struct Case {
    service::Request request;
    Screening verdict;
    const char* reason;
  } cases[] = {
      {Req({{"Host", "127.0.0.1:50360"}}), Screening::Pass, ""},
      {Req({}, 0), Screening::Pass, ""},  // HTTP/1.0 needs no Host
      {Req({}), Screening::BadRequest, ""},
      {Req({{"Host", "127.0.0.1"}, {"host", "127.0.0.1"}}), Screening::BadRequest, ""},
      {Req({{"Host", "[::1"}}), Screening::BadRequest, ""},
      {Req({{"host", "Evil.Example"}}), Screening::Forbidden, "refused: foreign host \"Evil.Example\""},
      {Req({{"Host", "127.0.0.1"}}, 1, "http://evil.example/x"), Screening::Forbidden,
       "refused: foreign host \"evil.example\""},
      {Req({{"Host", "127.0.0.1"}}, 1, "HTTPS://Evil.Example:1?x"), Screening::Forbidden,
       "refused: foreign host \"Evil.Example:1\""},
      {Req({{"Host", "127.0.0.1"}}, 1, "http://2130706433/"), Screening::BadRequest, ""},
      {Req({{"Host", "127.0.0.1"}}, 1, "http://localhost:50360/x"), Screening::Pass, ""},
      {Req({{"Host", "127.0.0.1"}, {"Origin", "https://evil.example"}}), Screening::Forbidden,
       "refused: foreign origin \"https://evil.example\""},
      {Req({{"Host", "127.0.0.1"}, {"Origin", "http://localhost"}, {"Origin", "http://a\x01"}}), Screening::Forbidden,
       "refused: foreign origin \"http://a\\x01\""},
      {Req({{"Host", "127.0.0.1"}, {"Sec-Fetch-Site", "cross-site"}}), Screening::Forbidden,
       "refused: cross-site request (Sec-Fetch-Site: cross-site)"},
      {Req({{"Host", "127.0.0.1"}, {"Sec-Fetch-Site", "same-origin"}}), Screening::Pass, ""},
      {Req({{"Host", "127.0.0.1"}, {"Sec-Fetch-Site", "none"}}), Screening::Pass, ""},
      {Req({{"Host", "127.0.0.1"}, {"Sec-Fetch-Site", "same-site"}}), Screening::Pass, ""},
      // A page of the allowed exam server calls with fetch: cross-site, but its origin is allowed.
      {Req({{"Host", "127.0.0.1"}, {"Origin", "https://exam.example"}, {"Sec-Fetch-Site", "cross-site"}}),
       Screening::Pass, ""},
  };
  for (const Case& c : cases) {
    auto got = service::ScreenRequest(c.request, kSettings);
    // The masked head names the failing row without printing credentials.
    EXPECT_EQ(got.verdict, c.verdict) << c.request.MaskedHead();
    EXPECT_EQ(got.reason, c.reason) << c.request.MaskedHead();
  }
}

}  // namespace
