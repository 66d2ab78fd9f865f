// The parsers every layer shares: quoted log texts, percent escapes, host
// name characters and IP literals.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/ip.h"
#include "base/quote.h"
#include "base/uri.h"

// Table tests for parsers that take untrusted-looking text apart or make it printable:
// QuoteString, the percent decoder, the host name character set and the IP literal checks. They
// share no state, so each table row stands alone. Malformed input is reported through an empty
// optional, a position or false, not through a partial result.
TEST(QuoteString, Escapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"/?x=1", R"("/?x=1")"},
      {"/a\"b\\c", R"("/a\"b\\c")"},
      {"/\a\b\f\n\r\t\v", R"("/\a\b\f\n\r\t\v")"},
      {std::string("/\x01\x7f", 3), R"("/\x01\x7f")"},
      {"/\xff\xc3", R"("/\xff\xc3")"},
      {"/中文é", "\"/中文é\""},
      {"/\xc2\xa0\xe2\x80\x8b\xef\xbb\xbf", R"("/\u00a0\u200b\ufeff")"},
      {"/\xf3\xa0\x80\x81", R"("/\U000e0001")"},
      {"/ x", R"("/ x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::QuoteString(c.in), c.out) << c.in;
}

// One malformed escape refuses the whole text. The caller chooses whether + means a blank or stays
// a plus; %2B-style escapes are decoded in both modes.
TEST(PercentDecode, PlusAndMalformedEscapes) {
  using base::Plus;
  struct Case {
    const char* in;
    Plus plus;
    // The optional keeps a refused text (nullopt) apart from an empty text that decoded well ("").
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
  // The first % is followed by "%4", which is not two hex digits, so the position is 0 even though
  // a valid %41 starts right after it.
  EXPECT_EQ(base::FindBadEscape("%%41"), 0u);
  EXPECT_EQ(base::FindBadEscape("a%41%2f"), std::string::npos);
}

TEST(HostNameChar, RegisteredNameSet) {
  // The percent sign belongs to the set, so a name with escapes passes this check character by
  // character.
  for (char c : std::string("azAZ09-._~%!$&'()*+,;=")) EXPECT_TRUE(base::IsHostNameChar(c)) << c;
  // The length of 13 keeps the closing NUL in the string, so that it is tested too.
  for (char c : std::string(" /?#@:[]\"\x7f\x80\xff\0", 13)) EXPECT_FALSE(base::IsHostNameChar(c)) << int(c);
}

TEST(IpLiterals, Ipv4BytesAndRefusedForms) {
  EXPECT_EQ(base::ParseIpv4("10.1.255.0"), (std::array<std::uint8_t, 4>{10, 1, 255, 0}));
  EXPECT_EQ(base::ParseIpv4("0.0.0.0"), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // Each text breaks one rule: a part above 255, a leading zero, too few or too many parts, an
  // empty part, surrounding blanks, or a hexadecimal or single-number form.
  for (const char* s : {"256.0.0.1", "01.2.3.4", "1.2.3", "1.2.3.4.", "1.2.3.4.5", "1..2.3", " 1.2.3.4", "1.2.3.4 ",
                        "0x7f.0.0.1", "2130706433", "1.2.3.1234", ""})
    EXPECT_FALSE(base::ParseIpv4(s).has_value()) << s;
}

TEST(IpLiterals, AddressesOfEitherFamily) {
  struct Case {
    const char* in;
    bool ip;
  } cases[] = {
      {"127.0.0.1", true},        {"::1", true},           {"::", true},           {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7::", true},  {"::ffff:127.0.0.1", true}, {"FE80::A:1", true},
      {"[::1]", false},           {"1:2:3:4:5:6:7:8:9", false}, {"1::2::3", false}, {"1:2:3:4:5:6:7", false},
      {"::1%eth0", false},        {":1::", false},         {"1:", false},          {"12345::", false},
      {"::ffff:127.0.0.01", false}, {"localhost", false},  {"", false},
  };
  // Brackets and zone suffixes are not part of the literal, so "[::1]" and "::1%eth0" are refused.
  for (const auto& c : cases) EXPECT_EQ(base::IsIpAddress(c.in), c.ip) << c.in;
}

TEST(IpLiterals, HostsEndingInANumber) {
  for (const char* s : {"1.2.3", "127.0.0.1", "127.0.0.1.", "a.0x7f", "2130706433", "x.0X1f"})
    EXPECT_TRUE(base::EndsInNumber(s)) << s;
  // "1.2.3.example" has numbers only before its last label, and "0xg" is no hexadecimal number, so
  // neither counts.
  for (const char* s : {"localhost", "a.example", "1.2.3.example", "a.0xg", "", "."})
    EXPECT_FALSE(base::EndsInNumber(s)) << s;
}
