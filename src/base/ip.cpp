#include "base/ip.h"

#include <algorithm>

#include "base/ascii.h"

namespace base {

namespace {

bool AllOf(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }

}  // namespace

std::optional<std::array<std::uint8_t, 4>> ParseIpv4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    while (n < s.size() && n < 4 && IsAsciiDigit(s[n])) ++n;
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < n; ++i) value = value * 10 + (s[i] - '0');
    if (value > 255) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

bool IsIpv4Literal(std::string_view s) { return ParseIpv4(s).has_value(); }

bool IsIpv6Literal(std::string_view s) {
  int groups = 0;  // 16-bit groups written out
  bool elided = false;
  size_t i = 0;
  if (s.starts_with("::")) {
    elided = true;
    i = 2;
  } else if (s.empty() || s.front() == ':') {
    return false;
  }
  while (i < s.size()) {
    size_t end = s.find(':', i);
    std::string_view piece = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      if (!IsIpv4Literal(piece)) return false;
      groups += 2;
      break;
    }
    if (piece.empty() || piece.size() > 4 || !AllOf(piece, IsHexDigit)) return false;
    ++groups;
    if (end == std::string_view::npos) break;
    if (end + 1 < s.size() && s[end + 1] == ':') {
      if (elided) return false;  // a second "::"
      elided = true;
      i = end + 2;
    } else {
      i = end + 1;
      if (i == s.size()) return false;  // ends in a single ':'
    }
  }
  return elided ? groups <= 7 : groups == 8;
}

bool IsIpAddress(std::string_view s) { return IsIpv4Literal(s) || IsIpv6Literal(s); }

bool EndsInNumber(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (AllOf(last, IsAsciiDigit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         AllOf(last.substr(2), IsHexDigit);
}

}  // namespace base
