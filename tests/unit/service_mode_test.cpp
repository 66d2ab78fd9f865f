// The run mode.
#include <gtest/gtest.h>

#include <string>

#include "service/mode.h"

TEST(Mode, Values) {
  EXPECT_EQ(service::ParseMode(""), service::Mode::Debug);
  EXPECT_EQ(service::ParseMode("debug"), service::Mode::Debug);
  EXPECT_EQ(service::ParseMode("release"), service::Mode::Release);
  EXPECT_EQ(service::ParseMode("test"), service::Mode::Test);
  EXPECT_FALSE(service::ParseMode("Release"));
  // The agent is given its mode by name: every mode survives the round trip.
  for (auto mode : {service::Mode::Debug, service::Mode::Release, service::Mode::Test})
    EXPECT_EQ(service::ParseMode(service::ModeName(mode)), mode);
  std::string msg = service::BadModeMessage("prod");
  for (const char* part : {"\"prod\"", "\"debug\"", "\"release\"", "\"test\"", "PELLOMAR_MODE"})
    EXPECT_NE(msg.find(part), std::string::npos) << part;
}
