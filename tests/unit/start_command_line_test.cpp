// How the launcher passes its own arguments on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "start/command_line.h"

namespace {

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
  for (const auto& c : cases) EXPECT_EQ(start::ArgumentsAfterProgramName(c.line), c.rest);
}

}  // namespace
