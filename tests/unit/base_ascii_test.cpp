// ASCII helpers: decimal and hex digits, case, blanks and lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/ascii.h"

TEST(Ascii, HexDigitsCaseAndBlanks) {
  struct Case {
    char c;
    int value;
  } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                // the neighbours of each range, and a byte above ASCII
                {'/', -1}, {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {'\xC1', -1}};
  for (const Case& k : digits) {
    EXPECT_EQ(base::HexValue(k.c), k.value) << k.c;
    EXPECT_EQ(base::IsHexDigit(k.c), k.value >= 0) << k.c;
  }
  EXPECT_EQ(base::kHexLower[11], 'b');
  EXPECT_EQ(base::kHexUpper[11], 'B');

  // Only A-Z change; "[", "@" and UTF-8 bytes (here "\xC3\x84", an upper-case A umlaut) stay.
  EXPECT_EQ(base::Lower("AZ@[az\xC3\x84"), "az@[az\xC3\x84");

  EXPECT_EQ(base::TrimBlanks(" \t a b\t "), "a b");
  EXPECT_EQ(base::TrimBlanks(" \t "), "");
  EXPECT_EQ(base::TrimBlanks("\r\nx\n"), "\r\nx\n");  // line breaks are no blanks
}

TEST(Ascii, SplitKeepsEveryPieceAsWritten) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(base::Split("a, b", ','), (V{"a", " b"}));
  EXPECT_EQ(base::Split("a,,b,", ','), (V{"a", "", "b", ""}));
  EXPECT_EQ(base::Split("", ','), (V{""}));
  EXPECT_EQ(base::Split(",", ','), (V{"", ""}));
  EXPECT_EQ(base::Split("a;b", ','), (V{"a;b"}));
}

TEST(Ascii, ParseUnsignedTakesDigitsOnlyWithinTheRange) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint16_t> u16;
  } cases[] = {
      {"0", 0, 0},
      {"65535", 65535, 65535},
      {"65536", 65536, std::nullopt},                              // beyond the smaller type
      {"18446744073709551615", UINT64_MAX, std::nullopt},          // the largest value, written out
      {"18446744073709551616", std::nullopt, std::nullopt},        // one more
      {"007", 7, 7},
      {"", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},                          // never wraps to the largest value
      {"+1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1\n", std::nullopt, std::nullopt},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(base::ParseUnsigned<std::uint64_t>(k.text), k.u64) << '"' << k.text << '"';
    EXPECT_EQ(base::ParseUnsigned<std::uint16_t>(k.text), k.u16) << '"' << k.text << '"';
  }
  EXPECT_EQ(base::LeadingDigits("123 bytes"), 3u);
  EXPECT_EQ(base::LeadingDigits("x1"), 0u);
}
