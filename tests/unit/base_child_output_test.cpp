// Another program's output in this one's log: quoted whole lines, cut at a bound.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/child_output.h"

namespace {

TEST(ChildLogLine, QuotesTheLineSoItCannotPassForOneOfOurs) {
  struct Case {
    std::string line;
    bool cut;
    std::string want;
  } const cases[] = {
      {"xxxx", false, "agent 7: \"xxxx\"\n"},
      {"", false, "agent 7: \"\"\n"},
      // A forged line of the service on a line of its own: the break is escaped.
      {"ok\n2025/01/01 00:00:00 service stopping", false,
       "agent 7: \"ok\\n2025/01/01 00:00:00 service stopping\"\n"},
      {"a\rb", false, "agent 7: \"a\\rb\"\n"},
      {"say \"hi\" \\", false, "agent 7: \"say \\\"hi\\\" \\\\\"\n"},
      {"按下了F12", false, "agent 7: \"按下了F12\"\n"},
      {std::string("\xff\x00z", 3), false, "agent 7: \"\\xff\\x00z\"\n"},
      {"abc", true, "agent 7: \"abc\" (cut)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::ChildLogLine("agent 7", c.line, c.cut), c.want) << c.line;
}

struct Collected {
  std::vector<std::pair<std::string, bool>> lines;
  base::ChildLines::Emit Emit() {
    return [this](std::string_view line, bool cut) { lines.emplace_back(std::string(line), cut); };
  }
};

using Lines = std::vector<std::pair<std::string, bool>>;

TEST(ChildLines, WholeLinesHoweverTheBytesArrive) {
  const std::string text = "one\ntwo\n\nthree";
  // Every way of splitting the stream in two gives the same lines.
  for (std::size_t at = 0; at <= text.size(); ++at) {
    Collected c;
    base::ChildLines lines;
    lines.Feed(std::string_view(text).substr(0, at), c.Emit());
    lines.Feed(std::string_view(text).substr(at), c.Emit());
    EXPECT_EQ(c.lines, (Lines{{"one", false}, {"two", false}, {"", false}})) << at;
    lines.Finish(c.Emit());
    EXPECT_EQ(c.lines.back(), (std::pair<std::string, bool>{"three", false})) << "the unfinished rest at the end";
    lines.Finish(c.Emit());
    EXPECT_EQ(c.lines.size(), 4u) << "nothing twice";
  }
}

TEST(ChildLines, LongLinesAreCutAtTheBound) {
  const std::size_t bound = base::kChildLineBytes;
  struct Case {
    const char* name;
    std::string input;
    Lines want;
  } const cases[] = {
      {"exactly the bound", std::string(bound, 'a') + "\n", {{std::string(bound, 'a'), false}}},
      {"one byte over", std::string(bound + 1, 'a') + "\n", {{std::string(bound, 'a'), true}, {"a", false}}},
      {"three pieces", std::string(2 * bound + 5, 'b') + "\nc\n",
       {{std::string(bound, 'b'), true}, {std::string(bound, 'b'), true}, {"bbbbb", false}, {"c", false}}},
      // A three-byte character across the bound moves whole into the next piece.
      {"UTF-8 across the bound", std::string(bound - 1, 'a') + "\xe4\xb8\x80" + "z\n",
       {{std::string(bound - 1, 'a'), true}, {"\xe4\xb8\x80z", false}}},
      {"four-byte character ending at the bound", std::string(bound - 4, 'a') + "\xf0\x9f\x98\x80" + "z\n",
       {{std::string(bound - 4, 'a') + "\xf0\x9f\x98\x80", true}, {"z", false}}},
      {"four-byte character across the bound", std::string(bound - 3, 'a') + "\xf0\x9f\x98\x80" + "z\n",
       {{std::string(bound - 3, 'a'), true}, {"\xf0\x9f\x98\x80z", false}}},
      // Not UTF-8 at all: cut at the bound, the bytes kept.
      {"continuation bytes only", std::string(bound + 2, '\x80') + "\n",
       {{std::string(bound, '\x80'), true}, {"\x80\x80", false}}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.input.size()}) {
      Collected got;
      base::ChildLines lines;
      for (std::size_t i = 0; i < c.input.size(); i += piece)
        lines.Feed(std::string_view(c.input).substr(i, piece), got.Emit());
      lines.Finish(got.Emit());
      EXPECT_EQ(got.lines, c.want) << c.name << ", fed " << piece << " bytes at a time";
    }
  }
}

TEST(ChildLines, NoLineTakesMoreThanItsBytesQuoted) {
  // A line of only control bytes: each becomes four; the cut keeps one log
  // line under 4 times the bound plus the name.
  Collected got;
  base::ChildLines lines;
  lines.Feed(std::string(3 * base::kChildLineBytes, '\x01'), got.Emit());
  lines.Finish(got.Emit());
  ASSERT_EQ(got.lines.size(), 3u);
  for (const auto& [line, cut] : got.lines) {
    const std::string logged = base::ChildLogLine("agent 1", line, cut);
    EXPECT_LE(logged.size(), 4 * base::kChildLineBytes + 32);
    EXPECT_EQ(logged.find('\n'), logged.size() - 1);
  }
}

}  // namespace
