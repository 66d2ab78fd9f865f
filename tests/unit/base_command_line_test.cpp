// Windows command lines: quoting each argument, and the whole line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/command_line.h"

// Checks that arguments are quoted so that the usual Windows splitting rules give the same text
// back, first one argument at a time and then as a whole line. In the table, an argument is
// wrapped in quotes when it is empty or holds a blank or a quote, and backslashes are doubled only
// where a quote follows, the closing one included.
TEST(QuoteWindowsArgument, RoundTripsThroughTheCommandLineRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/fi", "/fi"},
               {"pid eq 12", "\"pid eq 12\""},
               {"", "\"\""},
               {"a\"b", "\"a\\\"b\""},
               {"pid eq 1\" /im x", "\"pid eq 1\\\" /im x\""},
               {"c:\\dir\\", "c:\\dir\\"},
               {"c:\\my dir\\", "\"c:\\my dir\\\\\""},
               {"a\\\"b", "\"a\\\\\\\"b\""}};
  for (const auto& c : cases) EXPECT_EQ(base::QuoteWindowsArgument(c.in), c.out) << c.in;
}

TEST(BuildCommandLine, WholeLineOrNoLineAtAll) {
  auto line = base::BuildCommandLine("C:\\Windows\\system32\\tasklist.exe", {"/fi", "pid eq 4", "", "a\"b"});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "C:\\Windows\\system32\\tasklist.exe /fi \"pid eq 4\" \"\" \"a\\\"b\"");
  EXPECT_EQ(base::BuildCommandLine("C:\\Program Files\\x.exe", {}).value(), "\"C:\\Program Files\\x.exe\"");

  // A NUL would end the command line early: an argument holding one starts nothing.
  for (std::string_view arg : {std::string_view("4\0 /im explorer.exe", 19), std::string_view("\0", 1)}) {
    // The views carry explicit lengths, so this copy still holds the NUL and the text behind it.
    auto refused = base::BuildCommandLine("C:\\w\\taskkill.exe", {"/pid", std::string(arg)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), base::kErrorInvalidParameter);
  }
}
