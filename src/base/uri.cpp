#include "base/uri.h"

#include "base/ascii.h"

namespace base {

std::optional<std::string> PercentDecode(std::string_view s, Plus plus) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus == Plus::Blank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool IsHostNameChar(char c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c) || std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

}  // namespace base
