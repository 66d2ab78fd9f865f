// UTF-8 both ways, and UTF-16 for the console.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/utf8.h"

TEST(Utf8, BothWaysAtTheLengthBoundaries) {
  for (char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string bytes;
    base::EncodeUtf8(bytes, cp);
    std::size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(bytes.size(), want) << std::hex << static_cast<unsigned>(cp);
    char32_t back = 0;
    EXPECT_EQ(base::DecodeUtf8(bytes, 0, back), want);
    EXPECT_EQ(back, cp);
  }
  EXPECT_EQ([] { std::string s = "x"; base::EncodeUtf8(s, 0x4E2D); return s; }(), "x\xE4\xB8\xAD");

  // Invalid starts: a continuation byte, overlong forms, a surrogate, beyond
  // U+10FFFF, a sequence cut short, and a bad continuation byte.
  for (std::string_view bad : {"\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80",
                               "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x82", "\xE2\x28\xA1"}) {
    char32_t cp = 0;
    EXPECT_EQ(base::DecodeUtf8(bad, 0, cp), 0u) << testing::PrintToString(std::string(bad));
  }
  char32_t cp = 0;
  EXPECT_EQ(base::DecodeUtf8("a\xC3\xA9", 1, cp), 2u);  // decodes at an offset
  EXPECT_EQ(cp, 0xE9u);
}

TEST(Utf16, ConversionReplacesInvalidBytesAndPairsAstralCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"works", u"works"},
      {"1.5\xc2\xb5s", u"1.5\u00b5s"},
      {"\xe6\xa3\x80\xe6\xb5\x8b", u"\u68c0\u6d4b"},
      {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},  // U+1F600 as a surrogate pair
      {"a\xffz", u"a\ufffdz"},
      {"\xc0\x80", u"\ufffd\ufffd"},              // overlong
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},    // an encoded surrogate
      {"\xe4\xb8", u"\ufffd\ufffd"},              // cut short
      {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {std::string("\0x", 2), std::u16string(u"\0x", 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(base::Utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
}

TEST(Utf16, WideTextBackToUtf8PairsSurrogatesAndReplacesLoneOnes) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"pellomar.exe", "pellomar.exe"},
      {u"\u00b5s \u4e2d\u6587", "\xc2\xb5s \xe4\xb8\xad\xe6\x96\x87"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},                     // a pair
      {std::u16string(1, u'\xd83d'), "\xef\xbf\xbd"},           // a high surrogate alone, at the end
      {std::u16string{u'\xde00', u'a'}, "\xef\xbf\xbd" "a"},    // a low surrogate first
      {std::u16string{u'\xd83d', u'\xd83d', u'\xde00'}, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {std::u16string(u"\0x", 2), std::string("\0x", 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(base::Utf8FromUtf16(c.utf16), c.utf8);
  // Whatever came in valid goes back the same way.
  EXPECT_EQ(base::Utf8FromUtf16(base::Utf16FromUtf8("a\xe4\xb8\xad\xf0\x9f\x98\x80z")), "a\xe4\xb8\xad\xf0\x9f\x98\x80z");
}
