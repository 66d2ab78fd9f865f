// The base layer: ASCII helpers, UTF-8 both ways, the temporary-directory
// and marker rules, system error texts and the output writer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>

#include "base/ascii.h"
#include "base/command_line.h"
#include "base/output.h"
#include "base/system_error.h"
#include "base/temp_dir.h"
#include "base/utf8.h"

// Checks the helpers for characters, UTF-8, Windows command lines, temporary paths and system
// error texts, and then the output writer. The helpers are called directly with fixed inputs, and
// those that would ask the system take a lambda that answers instead. The output test is the one
// with shared state: it installs a sink that blocks, queues lines, releases the sink, and flushes
// before it removes the sink and reads what arrived.
TEST(Ascii, HexDigitsCaseAndBlanks) {
  struct Case {
    char c;
    int value;
  } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                // the neighbours of each range, and a byte above ASCII
                {'/', -1}, {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {'\xC1', -1}};
  for (const Case& k : digits) {
    EXPECT_EQ(base::HexValue(k.c), k.value) << k.c;
    // Both helpers must agree: a character is a hex digit exactly when its value is not -1.
    EXPECT_EQ(base::IsHexDigit(k.c), k.value >= 0) << k.c;
  }
  EXPECT_EQ(base::kHexLower[11], 'b');
  EXPECT_EQ(base::kHexUpper[11], 'B');

  // Only A-Z change; "[", "@" and UTF-8 bytes (here "\xC3\x84", an upper-case A umlaut) stay.
  EXPECT_EQ(base::Lower("AZ@[az\xC3\x84"), "az@[az\xC3\x84");

  EXPECT_EQ(base::TrimBlanks(" \t a b\t "), "a b");
  EXPECT_EQ(base::TrimBlanks(" \t "), "");
  EXPECT_EQ(base::TrimBlanks("\r\nx\n"), "\r\nx\n");  // line breaks are no blanks
}

TEST(Utf8, BothWaysAtTheLengthBoundaries) {
  // The values sit on both sides of each change in encoded length, 0x7F and 0x80 for example, and
  // on both sides of the surrogate range, which has no encoding.
  for (char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string bytes;
    base::EncodeUtf8(bytes, cp);
    std::size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(bytes.size(), want) << std::hex << static_cast<unsigned>(cp);
    char32_t back = 0;
    // The result is the number of bytes read, so a caller can step forward by it; 0 means an
    // invalid sequence.
    EXPECT_EQ(base::DecodeUtf8(bytes, 0, back), want);
    EXPECT_EQ(back, cp);
  }
  // EncodeUtf8 appends, so the "x" already in the string stays in front.
  EXPECT_EQ([] { std::string s = "x"; base::EncodeUtf8(s, 0x4E2D); return s; }(), "x\xE4\xB8\xAD");

  // Invalid starts: a continuation byte, overlong forms, a surrogate, beyond
  // U+10FFFF, a sequence cut short, and a bad continuation byte.
  for (std::string_view bad : {"\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80",
                               "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x82", "\xE2\x28\xA1"}) {
    char32_t cp = 0;
    EXPECT_EQ(base::DecodeUtf8(bad, 0, cp), 0u) << testing::PrintToString(std::string(bad));
  }
  char32_t cp = 0;
  // Reading starts at the byte after "a": 0xC3 gives the bits 3 and 0xA9 gives 0x29, and 3 * 64 +
  // 0x29 is 0xE9.
  EXPECT_EQ(base::DecodeUtf8("a\xC3\xA9", 1, cp), 2u);  // decodes at an offset
  EXPECT_EQ(cp, 0xE9u);
}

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

// The program path follows the same quoting rule as the arguments, and the empty argument appears
// as "" so that it does not vanish from the line.
TEST(BuildCommandLine, WholeLineOrNoLineAtAll) {
  auto line = base::BuildCommandLine("C:\\Windows\\system32\\tasklist.exe", {"/fi", "pid eq 4", "", "a\"b"});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "C:\\Windows\\system32\\tasklist.exe /fi \"pid eq 4\" \"\" \"a\\\"b\"");
  EXPECT_EQ(base::BuildCommandLine("C:\\Program Files\\x.exe", {}).value(), "\"C:\\Program Files\\x.exe\"");

  // A NUL would end the command line early: an argument holding one starts nothing.
  for (std::string_view arg : {std::string_view("4\0 /im explorer.exe", 19), std::string_view("\0", 1)}) {
    // The refusal covers the whole line: the valid "/pid" in front does not yield a shortened
    // command.
    auto refused = base::BuildCommandLine("C:\\w\\taskkill.exe", {"/pid", std::string(arg)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), base::kErrorInvalidParameter);
  }
}

TEST(SharedRules, TempDirMarkersErrorTexts) {
  EXPECT_EQ(base::TrimTempDir("C:\\users\\root\\Temp\\"), "C:\\users\\root\\Temp");
  // A drive root keeps its backslash, because "C:" alone means the current directory of that
  // drive.
  EXPECT_EQ(base::TrimTempDir("C:\\"), "C:\\");
  EXPECT_EQ(base::TrimTempDir("C:\\Temp\\\\"), "C:\\Temp\\");  // only one backslash goes
  EXPECT_EQ(base::MarkerPath("C:\\Temp", "vm.zel"), "C:\\Temp/vm.zel");
  std::string asked;
  // The probe records its argument, which shows that it is asked for the joined path and not the
  // bare marker name.
  EXPECT_TRUE(base::MarkerPresent("C:\\T", "rdp.zel", [&](const std::string& p) { asked = p; return true; }));
  EXPECT_EQ(asked, "C:\\T/rdp.zel");
  EXPECT_FALSE(base::MarkerPresent("C:\\T", "rdp.zel", [](const std::string&) { return false; }));

  // Code 5 has a text only with the flag set and code 6 only with it clear, so both lookups must
  // be tried before the code is shown as a number.
  auto lookup = [](std::uint32_t code, bool us) -> std::optional<std::string> {
    if (code == 5 && us) return "Access denied.\r\n";
    if (code == 6 && !us) return "Zugriff verweigert.\n";
    return std::nullopt;
  };
  EXPECT_EQ(base::SystemErrorText(5, lookup), "Access denied.");
  EXPECT_EQ(base::SystemErrorText(6, lookup), "Zugriff verweigert.");
  EXPECT_EQ(base::SystemErrorText(12029, lookup), "winapi error #12029");
}

TEST(Output, OneWriteEachInOrderAndAStalledSinkHoldsNoProducer) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::pair<base::Stream, std::string>> got;
  // The sink holds references to this function's locals, so it has to be removed before they go
  // out of scope.
  base::SetSinkForTest([&](base::Stream s, std::string_view bytes) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });  // a reader that does not read yet
    got.emplace_back(s, std::string(bytes));
  });
  auto start = std::chrono::steady_clock::now();
  // Arguments are joined with one blank each; "b " brings its own as well, hence the two blanks in
  // "a 1 b  c".
  base::ConsoleLine("a", 1, "b ", "c");
  base::LogLine("log", true);
  base::ConsoleLine("last");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The sink is still blocked, so the flush must give up at its time limit and report false.
  EXPECT_FALSE(base::FlushOutputFor(std::chrono::milliseconds(50)));
  {
    // Setting the flag under the mutex keeps the sink from missing the wake-up between its test
    // and its wait.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // Once this succeeds the sink has taken all three lines, so got can be read below without the
  // lock.
  EXPECT_TRUE(base::FlushOutputFor(std::chrono::seconds(10)));
  base::SetSinkForTest(nullptr);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::make_pair(base::Stream::Out, std::string("a 1 b  c\n")));
  EXPECT_EQ(got[1].first, base::Stream::Err);
  EXPECT_TRUE(std::regex_match(got[1].second, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d log true\n)"))) << got[1].second;
  EXPECT_EQ(got[2].second, "last\n");
}
