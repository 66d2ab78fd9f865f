// The output writer: the device side (UTF-16 for a console, bytes for a pipe
// or file, console-sized writes), a stalled reader, the bound on pending
// output, and gathering.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/output.h"
#include "base/utf8.h"

namespace {

struct FakeDevice {
  bool outIsConsole = true;
  std::vector<std::pair<base::Stream, std::string>> bytes;
  std::vector<std::pair<base::Stream, std::u16string>> console;
  base::OutputDevice Device() {
    return {[this](base::Stream s) { return s == base::Stream::Out && outIsConsole; },
            [this](base::Stream s, std::string_view b) {
              bytes.emplace_back(s, std::string(b));
              return true;
            },
            [this](base::Stream s, std::u16string_view t) {
              console.emplace_back(s, std::u16string(t));
              return true;
            }};
  }
};

TEST(OutputDevice, ConsoleGetsUtf16AndPipesGetTheBytes) {
  FakeDevice fake;
  auto device = fake.Device();
  std::string line = "xxx\xe6\xa3\x80\xe6\xb5\x8b\xe5\x88\xb0 1.5\xc2\xb5s \xff\n";
  base::WriteToDevice(device, base::Stream::Out, line);
  base::WriteToDevice(device, base::Stream::Err, line);
  ASSERT_EQ(fake.console.size(), 1u);
  EXPECT_EQ(fake.console[0].second, u"xxx\u68c0\u6d4b\u5230 1.5\u00b5s \ufffd\n");
  ASSERT_EQ(fake.bytes.size(), 1u);
  EXPECT_EQ(fake.bytes[0], std::make_pair(base::Stream::Err, line));  // unchanged, byte for byte

  fake.outIsConsole = false;
  base::WriteToDevice(device, base::Stream::Out, line);
  EXPECT_EQ(fake.bytes.size(), 2u);
  EXPECT_EQ(fake.console.size(), 1u);
}

TEST(OutputDevice, LongConsoleTextIsCutBetweenCharacters) {
  FakeDevice fake;
  auto device = fake.Device();
  std::string text = "a";  // one unit first, so every later cut would fall inside a pair
  for (int i = 0; i < 10000; ++i) text += "\xf0\x9f\x98\x80";
  base::WriteToDevice(device, base::Stream::Out, text);
  ASSERT_GE(fake.console.size(), 3u);
  std::u16string joined;
  for (const auto& [stream, piece] : fake.console) {
    EXPECT_LE(piece.size(), base::kConsoleWriteUnits);
    EXPECT_FALSE(piece.back() >= 0xD800 && piece.back() <= 0xDBFF) << "a write ends inside a surrogate pair";
    joined += piece;
  }
  EXPECT_EQ(joined, base::Utf16FromUtf8(text));
}

// A reader that does not read: producers never wait on it, lines of each
// stream go out one write each and in order, and past the bound whole pieces
// are dropped and counted once the reader catches up.
TEST(Output, AStalledReaderHoldsNoProducerAndDropsWholePiecesPastTheBound) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  std::vector<std::pair<base::Stream, std::string>> got;
  base::SetSinkForTest([&](base::Stream s, std::string_view bytes) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    got.emplace_back(s, std::string(bytes));
  });
  auto start = std::chrono::steady_clock::now();
  base::ConsoleLine("a", 1, "b ", "c");
  base::LogLine("log", true);
  base::ConsoleLine("last");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "a producer waited";
  EXPECT_FALSE(base::FlushOutputFor(std::chrono::milliseconds(50)));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }

  // The writer holds the three lines; now 12 MiB of pieces, of which less than 8 MiB may wait.
  const std::string piece = std::string(4095, 'p') + "\n";
  const int total = 3000;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < total; ++i) base::Write(base::Stream::Out, piece);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "a producer waited";
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(base::FlushOutputFor(std::chrono::seconds(20)));
  base::SetSinkForTest(nullptr);

  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], std::make_pair(base::Stream::Out, std::string("a 1 b  c\n")));
  EXPECT_EQ(got[1].first, base::Stream::Err);
  EXPECT_TRUE(std::regex_match(got[1].second, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d log true\n)"))) << got[1].second;
  EXPECT_EQ(got[2], std::make_pair(base::Stream::Out, std::string("last\n")));

  // The three lines count against the bound while they are being written.
  const std::size_t held = got[0].second.size() + got[1].second.size() + got[2].second.size();
  const int kept = static_cast<int>((base::kMaxPendingOutputBytes - held) / piece.size());
  std::string rest;
  for (size_t i = 3; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, base::Stream::Out);
    rest += got[i].second;
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_search(rest, m, std::regex(R"(\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d output: (\d+) lines were dropped: the output was not read\n$)")))
      << rest.substr(rest.size() - std::min<size_t>(rest.size(), 200));
  EXPECT_EQ(std::stoi(m[1]), total - kept);
  EXPECT_EQ(rest.size() - m.length(0) + 1, kept * piece.size()) << "only whole pieces, none cut";
  EXPECT_EQ(rest.find_first_not_of(piece.substr(0, 4095) + "\n"), rest.size() - m.length(0) + 1);
}

}  // namespace

namespace {

// Pieces from several threads, each a little after the last as requests'
// log entries come, go out whole, in each thread's order, in far fewer writes
// than pieces (the writer gathers before it writes).
TEST(Output, PiecesAreGatheredIntoFewWritesAndStayWholeAndInOrder) {
  std::mutex mu;
  std::string got;
  int writes = 0;
  base::SetSinkForTest([&](base::Stream, std::string_view bytes) {
    std::lock_guard lock(mu);
    got.append(bytes);
    ++writes;
  });
  constexpr int kThreads = 2, kPieces = 200;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([t] {
      for (int i = 0; i < kPieces; ++i) {
        base::Write(base::Stream::Out, "t" + std::to_string(t) + " " + std::to_string(i) + "\n");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  for (auto& p : producers) p.join();
  ASSERT_TRUE(base::FlushOutputFor(std::chrono::seconds(20)));
  base::SetSinkForTest(nullptr);

  std::vector<int> next(kThreads, 0);
  std::istringstream lines(got);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]++) << "thread " << t << "'s pieces out of order";
  }
  EXPECT_EQ(count, kThreads * kPieces);
  EXPECT_LT(writes, kThreads * kPieces / 4) << "pieces were not gathered";
}

}  // namespace
