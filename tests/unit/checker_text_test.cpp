// The text rules of the checks: trimming and lower-casing UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "checker/text.h"

namespace checker {
namespace {

TEST(CheckerText, TrimAndLower) {
  EXPECT_EQ(TrimSpace(" \t\r\n\v\f a b \xE3\x80\x80"), "a b");
  EXPECT_EQ(TrimSpace("\xC2\xA0"), "");
  EXPECT_EQ(TrimSpace("x\xC2"), "x\xC2");  // a broken tail is no space
  EXPECT_EQ(ToLowerUtf8("ABC\xC3\x84\xCE\xA3\xE2\x84\xAA\xFF"), "abc\xC3\xA4\xCF\x83k\xFF");
}

std::string Utf8Of(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) base::EncodeUtf8(out, c);
  return out;
}

// The simple lower-case mapping of all of Unicode: one pair per block the
// hand-picked ranges missed, the two letters whose lower case is ASCII, and
// the edges of the generated runs.
TEST(CheckerText, LowerCasingCoversAllOfUnicode) {
  struct Case {
    char32_t from, to;
    const char* what;
  };
  const Case cases[] = {
      {0x01CD, 0x01CE, "Latin Extended-B"},
      {0x1F08, 0x1F00, "Greek Extended"},
      {0x1C90, 0x10D0, "Georgian Mtavruli"},
      {0x13A0, 0xAB70, "Cherokee"},
      {0x2C00, 0x2C30, "Glagolitic"},
      {0x2C80, 0x2C81, "Coptic"},
      {0x10400, 0x10428, "Deseret (four bytes)"},
      {0xA640, 0xA641, "Cyrillic Extended-B"},
      {0xA722, 0xA723, "Latin Extended-D"},
      {0x2C62, 0x026B, "Latin Extended-C, three bytes to two"},
      {0x1E900, 0x1E922, "Adlam"},
      {0x0130, U'i', "capital I with dot above: simple mapping only"},
      {0x212A, U'k', "Kelvin sign"},
      {0x2126, 0x03C9, "Ohm sign"},
      {0x01C5, 0x01C6, "title case Dz with caron"},
      {0x1E9E, 0x00DF, "capital sharp s"},
      {0x012E, 0x012F, "last upper letter of a pair run"},
      {0x012F, 0x012F, "lower letter inside a pair run stays"},
      {0x0131, 0x0131, "dotless i, between runs, stays"},
      {0x00DF, 0x00DF, "sharp s has no simple lower case"},
      {0x01CE, 0x01CE, "already lower case"},
      {0x10428, 0x10428, "already lower case (four bytes)"},
      {0x4E2D, 0x4E2D, "no case"},
      {0x10FFFF, 0x10FFFF, "last code point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToLowerUtf8(Utf8Of(std::u32string(1, c.from))), Utf8Of(std::u32string(1, c.to)));
  }
  EXPECT_EQ(ToLowerUtf8(Utf8Of(U"\u01CDPP.EXE \u1F08BC \u2C00Z")), Utf8Of(U"\u01CEpp.exe \u1F00bc \u2C30z"));
}

// Lower case is a fixed point: no lower-cased letter lower-cases again, which a
// run applied to the wrong code points (an off-by-one pair run) would break.
TEST(CheckerText, LowerCasingIsAFixedPoint) {
  for (char32_t c = 0x80; c <= 0x1FFFF; ++c) {  // no letter above plane 1 has a case
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string once = ToLowerUtf8(Utf8Of(std::u32string(1, c)));
    if (ToLowerUtf8(once) != once) ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace checker
