/*
 * Classifies, converts and splits text byte by byte with plain range comparisons, so no result
 * depends on the locale or on the sign of char. Lower returns a new string, while TrimBlanks and
 * Split return views into the caller's text, which must outlive them.
 */
#include "base/ascii.h"

namespace base {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t LeadingDigits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && IsAsciiDigit(text[n])) ++n;
  return n;
}

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsHexDigit(char c) { return HexValue(c) >= 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Equal sizes are what keep b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Split(std::string_view list, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = list.find(separator);
    // Without a separator left, at is npos and substr takes the whole rest, so the last piece is
    // pushed before the return.
    pieces.push_back(list.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    list.remove_prefix(at + 1);
  }
}

}  // namespace base
