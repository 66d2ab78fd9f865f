// The command line of the service.
#include <gtest/gtest.h>

#include "service/cli.h"

TEST(CommandLine, Options) {
  using service::ParseCommandLine;
  EXPECT_EQ(ParseCommandLine({}).listen, "127.0.0.1:50360");
  EXPECT_EQ(ParseCommandLine({"-l", "127.0.0.1:8080"}).listen, "127.0.0.1:8080");
  EXPECT_EQ(ParseCommandLine({"--l=127.0.0.2:1"}).listen, "127.0.0.2:1");
  // A repeated option overrides the earlier one: ":9" is set first, then replaced by "x:1".
  EXPECT_EQ(ParseCommandLine({"-l=:9", "-l", "x:1"}).listen, "x:1");
  EXPECT_TRUE(ParseCommandLine({"--help"}).help);
  // A missing value and an unknown option are both reported in the error field of the result.
  EXPECT_FALSE(ParseCommandLine({"-l"}).error.empty());
  EXPECT_FALSE(ParseCommandLine({"-x"}).error.empty());
  EXPECT_EQ(ParseCommandLine({"serve", "-l", "a:1"}).listen, "127.0.0.1:50360");  // stops at a non-option
}
