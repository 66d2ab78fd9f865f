// The temporary directory and the marker files in it.
#include <gtest/gtest.h>

#include <string>

#include "base/temp_dir.h"

TEST(TempDir, TrimmedDirectoryAndMarkerPaths) {
  EXPECT_EQ(base::TrimTempDir("C:\\users\\root\\Temp\\"), "C:\\users\\root\\Temp");
  EXPECT_EQ(base::TrimTempDir("C:\\"), "C:\\");
  EXPECT_EQ(base::TrimTempDir("C:\\Temp\\\\"), "C:\\Temp\\");  // only one backslash goes
  EXPECT_EQ(base::MarkerPath("C:\\Temp", "vm.zel"), "C:\\Temp/vm.zel");
  std::string asked;
  EXPECT_TRUE(base::MarkerPresent("C:\\T", "rdp.zel", [&](const std::string& p) { asked = p; return true; }));
  EXPECT_EQ(asked, "C:\\T/rdp.zel");
  EXPECT_FALSE(base::MarkerPresent("C:\\T", "rdp.zel", [](const std::string&) { return false; }));
}
