/*
 * Builds a command line by quoting the program and each argument separately, after refusing any
 * argument that holds a NUL.
 */
#include "base/command_line.h"

namespace base {

std::string QuoteWindowsArgument(std::string_view arg) {
  // An empty argument needs its quotes, or it would vanish between the blanks.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char ch : arg) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three, then the quote; before other characters
    // backslashes stay as they are.
    if (ch == '"') out.append(backslashes * 2 + 1, '\\');  // each backslash doubled, then the quote escaped
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += ch;
  }
  // Undoubled, a trailing backslash would escape the closing quote.
  out.append(backslashes * 2, '\\');  // before the closing quote
  out += '"';
  return out;
}

std::expected<std::string, std::uint32_t> BuildCommandLine(std::string_view programPath,
                                                           const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return std::unexpected(kErrorInvalidParameter);
  }
  std::string line = QuoteWindowsArgument(programPath);
  for (const auto& a : args) {
    line += ' ';
    line += QuoteWindowsArgument(a);
  }
  return line;
}

}  // namespace base
