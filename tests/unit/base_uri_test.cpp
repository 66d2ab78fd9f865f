// Percent escapes, the characters of a host name, host and port.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/uri.h"

TEST(PercentDecode, PlusAndMalformedEscapes) {
  using base::Plus;
  struct Case {
    const char* in;
    Plus plus;
    std::optional<std::string> out;
  } cases[] = {
      {"x+y%21", Plus::Blank, "x y!"},
      {"/a%20b+c", Plus::Literal, "/a b+c"},
      {"%2C%2c%00", Plus::Literal, std::string(",,\0", 3)},
      {"", Plus::Blank, ""},
      {"%", Plus::Blank, std::nullopt},
      {"%2", Plus::Literal, std::nullopt},  // cut off at the end
      {"a%2", Plus::Literal, std::nullopt},
      {"%g0", Plus::Blank, std::nullopt},
      {"%0g", Plus::Blank, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base::PercentDecode(c.in, c.plus), c.out) << c.in;
  // Where the first malformed escape starts: the list fetch quotes it in its error.
  EXPECT_EQ(base::FindBadEscape("a%41%4g%zz"), 4u);
  EXPECT_EQ(base::FindBadEscape("%%41"), 0u);
  EXPECT_EQ(base::FindBadEscape("a%41%2f"), std::string::npos);
  // A view that ends inside an escape of a longer text: the bytes past its
  // end are not its own.
  const std::string longer = "ab%41cd";
  EXPECT_EQ(base::FindBadEscape(std::string_view(longer).substr(0, 4)), 2u);
  EXPECT_EQ(base::FindBadEscape(std::string_view(longer).substr(0, 3)), 2u);
  EXPECT_EQ(base::FindBadEscape(std::string_view(longer).substr(0, 5)), std::string::npos);
}

TEST(HostNameChar, RegisteredNameSet) {
  for (char c : std::string("azAZ09-._~%!$&'()*+,;=")) EXPECT_TRUE(base::IsHostNameChar(c)) << c;
  for (char c : std::string(" /?#@:[]\"\x7f\x80\xff\0", 13)) EXPECT_FALSE(base::IsHostNameChar(c)) << int(c);
}

TEST(HostPort, SplitAsWritten) {
  struct Case {
    const char* in;
    const char* host;  // nullptr: the error
    const char* port;
    bool hasPort;
    base::HostPortError error = {};
  } cases[] = {
      {"a.example", "a.example", "", false},
      {"a.example:80", "a.example", "80", true},
      {"a.example:", "a.example", "", true},
      {":80", "", "80", true},
      {"a:b:80", "a:b", "80", true},  // the last colon: the caller judges "a:b"
      {"[::1]", "[::1]", "", false},
      {"[::1]:8080", "[::1]", "8080", true},
      {"[::1]:", "[::1]", "", true},
      {"[]:x", "[]", "x", true},
      {"[::1", nullptr, "", false, base::HostPortError::NoClosingBracket},
      {"[::1]8080", nullptr, "", false, base::HostPortError::AfterBracket},
      {"[a]]:1", nullptr, "", false, base::HostPortError::AfterBracket},
  };
  for (const auto& c : cases) {
    auto split = base::SplitHostPort(c.in);
    if (!c.host) {
      ASSERT_FALSE(split) << c.in;
      EXPECT_EQ(split.error(), c.error) << c.in;
      continue;
    }
    ASSERT_TRUE(split) << c.in;
    EXPECT_EQ(split->host, c.host) << c.in;
    EXPECT_EQ(split->port, c.port) << c.in;
    EXPECT_EQ(split->hasPort, c.hasPort) << c.in;
  }
}
