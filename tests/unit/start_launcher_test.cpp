// The launcher's rules: when it restarts the service, how its log rotates,
// and how it passes its own arguments on.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "start/command_line.h"
#include "start/restart.h"
#include "start/rotating_log.h"

namespace {

using namespace std::chrono_literals;
using start::RestartPolicy;

using Verdict = RestartPolicy::Verdict;

// Exercises the launcher's rules without processes, real files or waiting. RestartPolicy is told
// of each end of the service together with an invented time, and answers with a verdict, a restart
// number and a pause. RotatingLog writes through the LogFiles interface, which MemoryFiles
// implements over a map so that the tests can read every generation and force failures. The
// command line tests compare plain strings.
TEST(RestartPolicy, PausesDoubleAndTheLauncherGivesUpAfterFiveRestartsInTenMinutes) {
  RestartPolicy p;
  auto t = RestartPolicy::Clock::time_point{} + 1h;
  std::vector<long long> pauses;
  for (;;) {
    auto next = p.Ended(true, 0xC0000005, 2s, t);
    if (next.verdict != Verdict::Restart) {
      EXPECT_EQ(next.verdict, Verdict::GiveUp);
      break;
    }
    EXPECT_EQ(next.restart, static_cast<int>(pauses.size()) + 1);
    pauses.push_back(next.pause.count());
    t += next.pause + 2s;  // the service ran 2 s each time
  }
  EXPECT_EQ(pauses, (std::vector<long long>{1000, 2000, 4000, 8000, 16000}));
}

TEST(RestartPolicy, RestartsOlderThanTenMinutesNoLongerCount) {
  RestartPolicy p;
  auto t = RestartPolicy::Clock::time_point{} + 1h;
  // The ends fall at t, t+1 s, t+2 s and t+3 s. At t+601 s the first is 601 s old and the second
  // exactly 600 s, so an age of exactly ten minutes must already be out. Two remain, which makes
  // the next restart the third, with a pause of 1000 ms doubled twice.
  for (int i = 0; i < 4; ++i) p.Ended(true, 1, 1s, t + std::chrono::seconds(i));
  // Ten minutes after the first two restarts, only the later two still count.
  auto next = p.Ended(true, 1, 1s, t + 10min + 1s);
  EXPECT_EQ(next.pause, 4000ms);
  EXPECT_EQ(next.restart, 3);
  // After 30 minutes no earlier restart counts, so the pause is back at its first value. The
  // status 0 passed here must not be taken for a run that ended with status 0.
  EXPECT_EQ(p.Ended(false, 0, 0s, t + 30min).pause, 1000ms) << "a start that failed counts like a failure";
}

TEST(RestartPolicy, AStatusZeroIsCheckedByOneMoreRun) {
  auto t = RestartPolicy::Clock::time_point{} + 1h;
  struct Case {
    const char* what;
    std::vector<std::pair<unsigned long, std::chrono::seconds>> runs;  // status, how long it ran
    Verdict last;
  } cases[] = {
      {"another instance holds the address: twice status 0 at once", {{0, 1s}, {0, 1s}}, Verdict::CouldNotListen},
      {"ended from outside with status 0, then serving until ended so again", {{0, 300s}, {0, 120s}}, Verdict::Restart},
      {"a crash between two status-0 ends", {{0, 1s}, {1, 5s}, {0, 1s}}, Verdict::Restart},
      {"a status 0 after a crash", {{0xC0000005, 30s}, {0, 1s}}, Verdict::Restart},
  };
  for (const auto& c : cases) {
    RestartPolicy p;
    RestartPolicy::Next next;
    // The time is moved on by the length of the run before it is passed, so it marks the moment
    // the run ended. It carries over from row to row, but each row has a fresh policy. Two
    // status-0 ends in a row give CouldNotListen only when the second run was short: 1 s does, 120
    // s does not.
    for (auto [status, ran] : c.runs) next = p.Ended(true, status, ran, t += ran);
    EXPECT_EQ(next.verdict, c.last) << c.what;
  }
}

// Files in memory: generation 0 is pellomar.log.
class MemoryFiles final : public start::LogFiles {
 public:
  bool Open() override {
    if (failOpen) return false;
    open = true;
    return true;
  }
  void Close() override { open = false; }
  // Indexing creates an empty generation 0 when there is none, so merely asking for the size adds
  // it to the map, and it then counts in files.size().
  std::uint64_t Size() override { return files[0].size(); }
  bool Append(std::string_view b) override {
    // Catches a log that appends before opening, or after closing the file to rotate it.
    EXPECT_TRUE(open);
    files[0] += b;
    return true;
  }
  void Remove(int g) override { files.erase(g); }
  bool Rename(int from, int to) override {
    // A move fails for the held generation and for one that does not exist. Otherwise it replaces
    // whatever the target held, so older generations have to be moved first.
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
  // The 8 bytes on file grow to 11 with "cc" and the line end, which passes the limit of 10. The
  // rotation falls between the two lines of this one write, and "dd" starts the new file.
  log.Write("cc\ndd\n");
  EXPECT_EQ(f.files[1], "cccccccccc\n");
  EXPECT_EQ(f.files[2], "aaaa\nbbbb\n");
  EXPECT_EQ(f.files[0], "dd\n");
  // The first line joins "dd" and rotates at 14 bytes; each later one rotates alone at 11. Six
  // rotations push out everything older.
  for (int i = 0; i < 6; ++i) log.Write("0123456789\n");
  ASSERT_EQ(f.files.size(), 4u) << "pellomar.log and three older files";
  EXPECT_FALSE(f.files.contains(4));
  EXPECT_EQ(f.files[0], "");
  EXPECT_EQ(f.files[1], "0123456789\n");
}

TEST(RotatingLog, ALineThatNeverEndsIsCutOnceFarPastTheBound) {
  MemoryFiles f;
  start::RotatingLog log(f, 10, 3);
  // Six quarters make one and a half times the allowed overrun without a line end, enough to force
  // the cut. The upper bound below adds one chunk, since the cut may come only after the write
  // that crosses the limit.
  const std::string chunk(start::RotatingLog::kLongestOverrun / 4, 'x');
  for (int i = 0; i < 6; ++i) log.Write(chunk);
  EXPECT_TRUE(f.files.contains(1));
  EXPECT_LE(f.files[1].size(), 10 + start::RotatingLog::kLongestOverrun + chunk.size());
}

TEST(RotatingLog, TheLaunchersLinesStandOnLinesOfTheirOwn) {
  MemoryFiles f;
  start::RotatingLog log(f);
  log.Write("partial");
  // The unfinished "partial" is closed with a line end first, and the line brings its own end, so
  // "next" starts cleanly. Single digits in the date and time are padded to two.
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
  // After a failed move the next attempt waits until the file has grown by about the longest
  // overrun. This write supplies that growth, and with the hold lifted the move succeeds, leaving
  // "after" alone in the new file.
  log.Write(std::string(start::RotatingLog::kLongestOverrun, 'y') + "\n");
  log.Write("after\n");
  EXPECT_TRUE(f.files.contains(1));
  EXPECT_EQ(f.files[0], "after\n");
}

TEST(RotatingLog, NothingIsWrittenWhileTheFileCannotBeOpenedAndWritingResumesAfter) {
  MemoryFiles f;
  f.failOpen = true;
  start::RotatingLog log(f);
  log.Write("lost\n");
  f.failOpen = false;
  // Text written during the failure is dropped, not kept for later; the next write tries to open
  // the file again by itself.
  log.Write("kept\n");
  EXPECT_EQ(f.files[0], "kept\n");
}

TEST(LauncherCommandLine, ArgumentsAfterTheProgramNameArePassedOnAsGiven) {
  struct Case {
    std::wstring_view line, rest;
  } cases[] = {
      {LR"("C:\Program Files\Pellomar\pellomar-start.exe")", L""},
      {LR"("C:\Program Files\Pellomar\pellomar-start.exe" -l 127.0.0.1:5)", L"-l 127.0.0.1:5"},
      {LR"(C:\P\pellomar-start.exe   -l "a b"  x)", LR"(-l "a b"  x)"},
      {L"pellomar-start.exe\t-h", L"-h"},
      {LR"("C:\x y\a.exe"-l 1)", L"-l 1"},  // Windows ends the name at the quote
      {LR"("unclosed -l 1)", L""},
      {L"", L""},
  };
  // Only the program's name is parsed. The rest keeps its quotes and inner blanks, because the
  // program receiving it will split it again; a name whose quote never closes takes up the whole
  // line.
  for (const auto& c : cases) EXPECT_EQ(start::ArgumentsAfterProgramName(c.line), c.rest);
}

}  // namespace
