// Percent escapes and the characters of a host name.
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
}

TEST(HostNameChar, RegisteredNameSet) {
  for (char c : std::string("azAZ09-._~%!$&'()*+,;=")) EXPECT_TRUE(base::IsHostNameChar(c)) << c;
  for (char c : std::string(" /?#@:[]\"\x7f\x80\xff\0", 13)) EXPECT_FALSE(base::IsHostNameChar(c)) << int(c);
}
