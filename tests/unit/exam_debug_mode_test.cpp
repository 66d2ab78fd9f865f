// exam::DebugMode: the debug marker rule.
#include <gtest/gtest.h>

#include "exam/debug_mode.h"
#include "exam_fake.h"
#include "support/output_capture.h"

namespace {

// Runs exam::DebugMode on a fake whose entryCode is the result of looking up the marker. Codes 2,
// 3 and 53 mean absent and the other codes tried mean present, so a marker that access rights hide
// (5) still turns the mode on. Each run also prints the temp directory and the outcome, and logs
// nothing.
TEST(DebugMode, AnythingButNotFoundCounts) {
  struct Case {
    std::uint32_t code;
    bool on;
  } cases[] = {
      {0, true},     // a file or a directory
      {2, false},    // ERROR_FILE_NOT_FOUND
      {3, false},    // ERROR_PATH_NOT_FOUND
      {53, false},   // ERROR_BAD_NETPATH
      {5, true},     // access denied
      {123, true},   // bad name
      {1, true},
      {67, true},    // ERROR_BAD_NET_NAME is no not-found code
  };
  for (const Case& c : cases) {
    support::OutputCapture output;
    examtest::FakeSystem q;
    q.entryCode = c.code;
    EXPECT_EQ(exam::DebugMode(q), c.on) << c.code;
    EXPECT_EQ(q.entriesQueried, std::vector<std::string>{"C:\\users\\root\\Temp/zel.debug"});
    EXPECT_EQ(output.Out(), std::string("C:\\users\\root\\Temp\n") + (c.on ? "exist\n" : "not exist\n")) << c.code;
    EXPECT_TRUE(output.Logs().empty());
  }
}

TEST(DebugMode, PathIsPlainConcatenation) {
  support::OutputCapture output;
  examtest::FakeSystem q;
  // The separator is added even after a trailing backslash, giving "C:\/zel.debug".
  q.tempDir = "C:\\";
  q.entryCode = 2;
  EXPECT_FALSE(exam::DebugMode(q));
  EXPECT_EQ(q.entriesQueried, std::vector<std::string>{"C:\\/zel.debug"});
  EXPECT_EQ(output.Out(), "C:\\\nnot exist\n");
}

}  // namespace
