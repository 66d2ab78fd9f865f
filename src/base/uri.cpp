/*
 * Checks and undoes percent escapes, tests host name characters and splits an authority. Decoding
 * first runs the escape check over the whole text, so a malformed escape gives no partial result
 * and the loop can read two digits after each "%" unchecked. The split copies nothing: host and
 * port are views into the caller's text, which must outlive them.
 */
#include "base/uri.h"

#include "base/ascii.h"

namespace base {

std::size_t FindBadEscape(std::string_view s) {
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1)) {
    // In "a%4" the "%" is at 1 and 1 + 2 >= 3, so 1 is returned before a read past the end.
    if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) return i;
    i += 2;
  }
  return std::string_view::npos;
}

std::optional<std::string> PercentDecode(std::string_view s, Plus plus) {
  if (FindBadEscape(s) != std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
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

std::expected<HostPort, HostPortError> SplitHostPort(std::string_view authority) {
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(HostPortError::NoClosingBracket);
    const std::string_view after = authority.substr(close + 1);
    if (after.empty()) return HostPort{authority, {}, false};
    if (after.front() != ':') return std::unexpected(HostPortError::AfterBracket);
    return HostPort{authority.substr(0, close + 1), after.substr(1), true};
  }
  // "host:" gives an empty port with hasPort true, unlike "host".
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return HostPort{authority, {}, false};
  return HostPort{authority.substr(0, colon), authority.substr(colon + 1), true};
}

}  // namespace base
