// The launcher's log: when it rotates, and what it does when files resist.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "start/rotating_log.h"

namespace {

// Files in memory: generation 0 is pellomar.log.
class MemoryFiles final : public start::LogFiles {
 public:
  bool Open() override {
    if (failOpen) return false;
    open = true;
    return true;
  }
  void Close() override { open = false; }
  // Indexing creates an empty entry when generation 0 is absent, so a missing file reports 0 bytes
  // and counts in files.size() from then on.
  std::uint64_t Size() override { return files[0].size(); }
  bool Append(std::string_view b) override {
    EXPECT_TRUE(open);
    files[0] += b;
    return true;
  }
  void Remove(int g) override { files.erase(g); }
  bool Rename(int from, int to) override {
    // A held or absent source leaves the map untouched; otherwise whatever generation `to` held is
    // overwritten.
    if (held == from || !files.contains(from)) return false;
    files[to] = files[from];
    files.erase(from);
    return true;
  }
  std::map<int, std::string> files;
  bool open = false;
  bool failOpen = false;
  int held = -1;  // a generation another program keeps from being moved
};

TEST(RotatingLog, RotatesAtALineEndOncePastTheBoundKeepingThreeOldFiles) {
  MemoryFiles f;
  start::RotatingLog log(f, /*limit=*/10, /*keep=*/3);
  log.Write("aaaa\nbbbb\n");  // 10 bytes: at the bound
  EXPECT_EQ(f.files[1], "aaaa\nbbbb\n");
  EXPECT_EQ(f.files[0], "");
  // A piece that passes the bound mid-line: the line is finished first.
  log.Write("cccccccc");
  // 8 bytes plus "cc\n" makes 11, past the limit of 10, so the cut falls after that line break and
  // "dd\n" starts the new file.
  log.Write("cc\ndd\n");
  EXPECT_EQ(f.files[1], "cccccccccc\n");
  EXPECT_EQ(f.files[2], "aaaa\nbbbb\n");
  EXPECT_EQ(f.files[0], "dd\n");
  // Each line is 11 bytes and so forces a rotation by itself; six of them push every earlier text
  // out of the three kept generations.
  for (int i = 0; i < 6; ++i) log.Write("0123456789\n");
  ASSERT_EQ(f.files.size(), 4u) << "pellomar.log and three older files";
  EXPECT_FALSE(f.files.contains(4));
  EXPECT_EQ(f.files[0], "");
  EXPECT_EQ(f.files[1], "0123456789\n");
}

TEST(RotatingLog, ALineThatNeverEndsIsCutOnceFarPastTheBound) {
  MemoryFiles f;
  start::RotatingLog log(f, 10, 3);
  const std::string chunk(start::RotatingLog::kLongestOverrun / 4, 'x');
  // Six quarters come to one and a half times kLongestOverrun with no line break, enough to force
  // the cut.
  for (int i = 0; i < 6; ++i) log.Write(chunk);
  EXPECT_TRUE(f.files.contains(1));
  // The extra chunk.size() allows for the cut coming only after the piece that crosses the bound.
  EXPECT_LE(f.files[1].size(), 10 + start::RotatingLog::kLongestOverrun + chunk.size());
}

TEST(RotatingLog, TheLaunchersLinesStandOnLinesOfTheirOwn) {
  MemoryFiles f;
  start::RotatingLog log(f);
  log.Write("partial");
  log.Line(start::LogLineText(2026, 12, 6, 9, 5, 7, "pellomar-start: restarting"));
  log.Write("next\n");
  EXPECT_EQ(f.files[0], "partial\n2026/12/06 09:05:07 pellomar-start: restarting\nnext\n");
}

TEST(RotatingLog, AFileThatCannotBeMovedIsKeptAndTriedAgainLater) {
  MemoryFiles f;
  f.held = 0;
  start::RotatingLog log(f, 10, 3);
  log.Write("0123456789\n");
  EXPECT_FALSE(f.files.contains(1));
  log.Write("more\n");  // not another attempt on every write
  EXPECT_EQ(f.files[0], "0123456789\nmore\n");
  f.held = -1;
  // With the file movable again, this much growth brings on the next attempt, so "after" lands in
  // a fresh file.
  log.Write(std::string(start::RotatingLog::kLongestOverrun, 'y') + "\n");
  log.Write("after\n");
  EXPECT_TRUE(f.files.contains(1));
  EXPECT_EQ(f.files[0], "after\n");
}

TEST(RotatingLog, NothingIsWrittenWhileTheFileCannotBeOpenedAndWritingResumesAfter) {
  MemoryFiles f;
  f.failOpen = true;
  start::RotatingLog log(f);
  // Text written while Open fails is dropped, not held back for the next write.
  log.Write("lost\n");
  f.failOpen = false;
  log.Write("kept\n");
  EXPECT_EQ(f.files[0], "kept\n");
}

}  // namespace
