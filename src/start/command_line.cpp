/*
 * Steps over the program name and the blanks after it, returning a view into the caller's buffer.
 */
#include "start/command_line.h"

namespace start {

std::wstring_view ArgumentsAfterProgramName(std::wstring_view line) {
  std::size_t i = 0;
  if (!line.empty() && line[0] == L'"') {
    const auto close = line.find(L'"', 1);
    // An unclosed quote makes the whole line the name, leaving no arguments.
    i = close == std::wstring_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
  }
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  return line.substr(i);
}

}  // namespace start
