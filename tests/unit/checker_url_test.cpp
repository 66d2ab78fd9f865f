// The URL rules of the list fetch: the proxy chosen from the environment,
// reference resolution and the URL that error texts show.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checker/url.h"

namespace checker {
namespace {

// Each row feeds one URL and a small environment to ProxyFor, which has three outcomes: an error,
// success without a proxy, and success with one. The map stands in for the process environment, so
// the variables of the machine running the tests have no effect.
TEST(CheckerUrl, ProxyChoice) {
  struct Case {
    std::string url;
    std::map<std::string, std::string> env;
    std::string proxy;  // "" direct, "!" error
  };
  const Case cases[] = {
      {"https://a.example/", {}, ""},
      {"https://a.example/", {{"https_proxy", "p:1"}}, "p:1"},
      {"https://a.example/", {{"HTTPS_PROXY", "P:2"}, {"https_proxy", "p:1"}}, "P:2"},
      {"https://a.example/", {{"HTTPS_PROXY", ""}, {"https_proxy", "p:1"}}, "p:1"},
      {"https://a.example/", {{"HTTP_PROXY", "p:1"}}, ""},
      {"http://a.example/", {{"HTTP_PROXY", "http://p"}}, "p:80"},
      {"http://a.example/", {{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "*"}}, ""},
      {"http://a.example/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "A.EXAMPLE"}}, ""},
      {"http://b.a.example/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "a.example"}}, ""},
      {"http://a.example/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", ".a.example"}}, "p:1"},
      {"http://b.a.example/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", ".a.example"}}, ""},
      {"http://xa.example/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "a.example"}}, "p:1"},
      {"http://a.example:8080/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "a.example:8080"}}, ""},
      {"http://a.example/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "a.example:8080"}}, "p:1"},
      {"http://10.1.2.3/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, ""},
      {"http://11.1.2.3/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, "p:1"},
      {"http://10.1.2.3/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "010.0.0.0/8"}}, "p:1"},  // no IPv4 literal
      {"http://10.1.2.3/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "10.1.2.0/24"}}, ""},
      {"http://127.0.0.1:5/", {{"HTTP_PROXY", "p:1"}}, "p:1"},
      {"http://[::1]:5/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "::1"}}, ""},
      {"http://a.example/", {{"HTTP_PROXY", "socks5://p:1"}}, "!"},
      {"http://a.example/", {{"HTTP_PROXY", "http://"}}, "!"},
      {"http://a.example/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "[],:80"}}, "p:1"},  // entries naming no host
  };
  for (const auto& c : cases) {
    auto url = ParseUrl(c.url);
    ASSERT_TRUE(url) << c.url;
    // A missing name gives nullopt and a variable set to nothing gives an empty string. The row
    // with an empty HTTPS_PROXY needs that difference to reach the lookup.
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto p = ProxyFor(*url, env);
    // The error rows leave the loop here, because the checks below dereference the result.
    if (c.proxy == "!") {
      EXPECT_FALSE(p) << c.url;
      continue;
    }
    ASSERT_TRUE(p) << c.url << " " << p.error().text;
    // The result wraps an optional proxy: the first dereference gets past the error, the second
    // past "no proxy". A direct connection becomes "" to match the table.
    EXPECT_EQ(*p ? (*p)->hostPort : std::string(), c.proxy) << c.url;
  }

  // A setting that cannot be used is named in the error without its credentials.
  auto url = ParseUrl("http://a.example/");
  // The port x1 makes the first two settings unusable, and the error keeps scheme and host while
  // user and password become ***. The query is dropped as well. In the third setting the @ comes
  // after the first slash, so it belongs to the path and nothing is masked.
  for (const auto& [setting, shown] : std::vector<std::pair<std::string, std::string>>{
           {"http://user:secret@p:x1", "http://***@p:x1"},
           {"user:secret@p:x1/?k=v", "***@p:x1/"},
           {"http://p:x1/a@b", "http://p:x1/a@b"}}) {
    auto p = ProxyFor(*url, [&](std::string_view name) -> std::optional<std::string> {
      return name == "HTTP_PROXY" ? std::optional<std::string>(setting) : std::nullopt;
    });
    ASSERT_FALSE(p) << setting;
    EXPECT_EQ(p.error().text, "invalid proxy address \"" + shown + "\"");
  }
}

// The user and password of a proxy setting are percent-decoded; "+" stays.
TEST(CheckerUrl, ProxyCredentials) {
  auto url = ParseUrl("http://a.example/");
  ASSERT_TRUE(url);
  auto p = ProxyFor(*url, [](std::string_view name) -> std::optional<std::string> {
    // Here %40 is an @ inside the user name and %3A a colon inside the password. Splitting has to
    // come before decoding, or the decoded @ would look like the end of the credentials.
    if (name == "HTTP_PROXY") return "http://us%40er:p+a%3Ass@p:1";
    return std::nullopt;
  });
  ASSERT_TRUE(p && *p);
  EXPECT_EQ((*p)->hostPort, "p:1");
  EXPECT_EQ((*p)->user, "us@er");
  EXPECT_EQ((*p)->password, "p+a:ss");
  // A malformed escape never reaches the decoding: the setting is refused.
  auto bad = ProxyFor(*url, [](std::string_view name) -> std::optional<std::string> {
    // Only one hex digit follows the percent sign before the colon, so the escape is incomplete.
    if (name == "HTTP_PROXY") return "http://u%4:x@p:1";
    return std::nullopt;
  });
  EXPECT_FALSE(bad);
}

TEST(CheckerUrl, ReferenceResolution) {
  // The examples of the generic URI syntax, base http://a/b/c/d;p?q.
  auto base = ParseUrl("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},         {"./g", "http://a/b/c/g"},       {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},            {"//g", "http://g"},             {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},     {"#s", "http://a/b/c/d;p?q#s"},  {"", "http://a/b/c/d;p?q"},
      {"..", "http://a/b/"},           {"../g", "http://a/b/g"},        {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},          {"g;x=1/../y", "http://a/b/c/y"}, {"https://x:8443/p", "https://x:8443/p"},
  };
  for (const auto& [ref, want] : cases) {
    auto r = ResolveReference(*base, ref);
    ASSERT_TRUE(r) << ref;
    EXPECT_EQ(r->ToString(), want) << ref;
  }
  // The cut is at the first question mark, so a second one inside the query goes too. A fragment
  // without a query before it stays.
  EXPECT_EQ(WithoutQuery("https://h/p?token=k?x"), "https://h/p");
  EXPECT_EQ(WithoutQuery("https://h/p#f"), "https://h/p#f");
}

}  // namespace
}  // namespace checker

namespace checker::http_hosts {

// The registry's UTF-16LE bytes of a text (NULs included as given).
std::string Utf16Bytes(std::u16string_view s) {
  // The low byte goes first whatever the byte order of the test machine: U+00E9 becomes E9 00.
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(CheckerHttpHosts, WhatTheMachineValueNames) {
  constexpr std::uint32_t kSz = 1, kExpandSz = 2, kMultiSz = 7, kDword = 4;
  struct Case {
    std::optional<base::MachineValue> value;
    std::vector<std::string> hosts;
  };
  // Texts with NULs inside are built with an explicit length, since a plain literal would end at
  // the first one: "a.lan", NUL, "b.lan", NUL makes 12 units. The expected lists are lower-cased,
  // without brackets, in order of first appearance and without repeats, so the second a.lan adds
  // nothing.
  const Case cases[] = {
      {std::nullopt, {}},
      {base::MachineValue{kSz, Utf16Bytes(u"exam.school.lan")}, {"exam.school.lan"}},
      {base::MachineValue{kSz, Utf16Bytes(std::u16string(u"Exam.School.LAN\0", 16))}, {"exam.school.lan"}},
      {base::MachineValue{kSz, Utf16Bytes(u" a.lan; B.lan ,10.0.0.5\t[FE80::1] a.lan")},
       {"a.lan", "b.lan", "10.0.0.5", "fe80::1"}},
      // A REG_SZ ends at its first NUL; a REG_MULTI_SZ holds one host per string.
      {base::MachineValue{kSz, Utf16Bytes(std::u16string(u"a.lan\0b.lan\0", 12))}, {"a.lan"}},
      {base::MachineValue{kMultiSz, Utf16Bytes(std::u16string(u"a.lan\0b.lan;c.lan\0\0", 19))},
       {"a.lan", "b.lan", "c.lan"}},
      {base::MachineValue{kSz, Utf16Bytes(u"  ;, ")}, {}},
      {base::MachineValue{kSz, Utf16Bytes(u"\u00e9cole.lan") + "x"}, {"\xc3\xa9" "cole.lan"}},  // odd last byte
      // Only the two text types name hosts.
      {base::MachineValue{kExpandSz, Utf16Bytes(u"a.lan")}, {}},
      {base::MachineValue{kDword, std::string("\x01\0\0\0", 4)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value->data : "(none)");
    EXPECT_EQ(HttpHostsFrom(c.value), c.hosts);
  }
}

// The list is given in the form HttpHostsFrom produces, lower case and without brackets, so only
// the URL's side needs folding. Port, path and user name play no part in the match.
TEST(CheckerHttpHosts, AHostIsListedOnlyWhole) {
  const std::vector<std::string> hosts{"exam.school.lan", "10.0.0.5", "fe80::1"};
  struct Case {
    std::string url;
    bool listed;
  };
  const Case cases[] = {
      {"http://exam.school.lan", true},        {"http://EXAM.School.lan:8080/x", true},
      {"http://10.0.0.5/", true},              {"http://[FE80::1]:80", true},
      {"http://school.lan", false},            {"http://evil.exam.school.lan", false},
      {"http://exam.school.lan.evil", false},  {"http://10.0.0.50", false},
      {"http://user@exam.school.lan", true},   {"file:///exam.school.lan", false},
  };
  for (const auto& c : cases) {
    auto url = ParseUrl(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(HostListed(*url, hosts), c.listed) << c.url;
  }
  // An empty list names no host. The result of ParseUrl is dereferenced unchecked because the
  // first row above has already asserted that this URL parses.
  EXPECT_FALSE(HostListed(*ParseUrl("http://exam.school.lan"), {}));
}

}  // namespace checker::http_hosts
