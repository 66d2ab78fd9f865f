/*
 * Reads IP literals strictly from text into bytes in network order, without asking the system. The
 * yes-or-no checks run the parsers and discard the bytes, and the IPv6 reader hands a dotted last
 * piece to the IPv4 one. EndsInNumber looks only at the form of the last label, so it also accepts
 * hosts that are no valid address.
 */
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
    // Counting stops at four digits, enough to see that a part is too long; value therefore never
    // exceeds 999.
    size_t n = 0;
    while (n < s.size() && n < 4 && IsAsciiDigit(s[n])) ++n;
    // A lone "0" passes, "01" does not.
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

std::optional<std::array<std::uint8_t, 16>> ParseIpv6(std::string_view s) {
  std::array<std::uint8_t, 16> head{}, tail{};  // the bytes before and after "::"
  size_t headLen = 0, tailLen = 0;
  bool elided = false;
  auto put = [&](std::uint8_t b) {
    if (elided) tail[tailLen++] = b;
    else head[headLen++] = b;
  };
  size_t i = 0;
  if (s.starts_with("::")) {
    elided = true;
    i = 2;
  } else if (s.empty() || s.front() == ':') {
    return std::nullopt;
  }
  while (i < s.size()) {
    // Each group adds two bytes, so beyond 14 there is no room for another; this also keeps put
    // inside its arrays.
    if (headLen + tailLen > 14) return std::nullopt;
    size_t end = s.find(':', i);
    std::string_view piece = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      auto v4 = ParseIpv4(piece);
      // The four IPv4 bytes fit only after at most 12 others.
      if (!v4 || headLen + tailLen > 12) return std::nullopt;
      for (std::uint8_t b : *v4) put(b);
      break;
    }
    if (piece.empty() || piece.size() > 4 || !AllOf(piece, IsHexDigit)) return std::nullopt;
    unsigned group = 0;
    // Setting bit 0x20 lowers a letter: 'F' (0x46) becomes 'f' (0x66), giving 15.
    for (char c : piece) group = group * 16 + static_cast<unsigned>(IsAsciiDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    put(static_cast<std::uint8_t>(group >> 8));
    put(static_cast<std::uint8_t>(group & 0xFF));
    if (end == std::string_view::npos) break;
    if (end + 1 < s.size() && s[end + 1] == ':') {
      if (elided) return std::nullopt;  // a second "::"
      elided = true;
      // For "1::" this is the end of the text, so the loop stops with an empty tail.
      i = end + 2;
    } else {
      i = end + 1;
      if (i == s.size()) return std::nullopt;  // ends in a single ':'
    }
  }
  // "::" stands for at least one zero group.
  if (elided ? headLen + tailLen > 14 : headLen != 16) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  std::copy_n(head.begin(), headLen, out.begin());
  // The tail is aligned to the end and the gap stays zero: "1::2" gives 00 01, twelve zero bytes,
  // then 00 02.
  std::copy_n(tail.begin(), tailLen, out.end() - static_cast<std::ptrdiff_t>(tailLen));
  return out;
}

bool IsIpv6Literal(std::string_view s) { return ParseIpv6(s).has_value(); }

bool IsIpAddress(std::string_view s) { return IsIpv4Literal(s) || IsIpv6Literal(s); }

bool EndsInNumber(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  // Reached for an empty host, and for one such as "a..", where one dot is still left after the
  // removal.
  if (last.empty()) return false;
  if (AllOf(last, IsAsciiDigit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         AllOf(last.substr(2), IsHexDigit);
}

}  // namespace base
