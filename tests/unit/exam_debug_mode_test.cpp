// checker::DebugMode: the debug marker rule.
#include <gtest/gtest.h>

#include "checker/debug_mode.h"
#include "exam_fake.h"

namespace {

struct FakeQuery : checker::DebugModeQuery {
  std::string temp = "C:\\users\\root\\Temp";
  std::uint32_t code = 0;
  std::vector<std::string> asked;
  std::string TempDir() override { return temp; }
  std::uint32_t QueryEntry(const std::string& path) override {
    asked.push_back(path);
    return code;
  }
};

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
    examtest::OutputCapture output;
    FakeQuery q;
    q.code = c.code;
    EXPECT_EQ(checker::DebugMode(q), c.on) << c.code;
    EXPECT_EQ(q.asked, std::vector<std::string>{"C:\\users\\root\\Temp/zel.debug"});
    EXPECT_EQ(output.Out(), std::string("C:\\users\\root\\Temp\n") + (c.on ? "exist\n" : "not exist\n")) << c.code;
    EXPECT_TRUE(output.LogLines().empty());
  }
}

TEST(DebugMode, PathIsPlainConcatenation) {
  examtest::OutputCapture output;
  FakeQuery q;
  q.temp = "C:\\";
  q.code = 2;
  EXPECT_FALSE(checker::DebugMode(q));
  EXPECT_EQ(q.asked, std::vector<std::string>{"C:\\/zel.debug"});
  EXPECT_EQ(output.Out(), "C:\\\nnot exist\n");
}

}  // namespace
