// Quoted texts in the log.
#include <gtest/gtest.h>

#include <string>

#include "base/quote.h"

// Checks that QuoteString wraps a text in double quotes and escapes control characters, invalid
// UTF-8 bytes and invisible code points, while readable text such as 中文é stays as it is.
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
