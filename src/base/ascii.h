#pragma once
// ASCII helpers: letter case, decimal and hexadecimal digits, blank trimming,
// lists. Bytes outside ASCII pass through unchanged.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace base {

inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

bool IsAsciiDigit(char c);
bool IsAsciiAlpha(char c);
bool IsHexDigit(char c);
// The value of a hexadecimal digit (either case), -1 for any other byte.
int HexValue(char c);

// The whole number a text writes in decimal digits only (no sign, no blank,
// no prefix), or nothing when the text is empty, holds anything else, or the
// value does not fit T. Every whole number read from outside text goes through
// it: "-1" is never the largest value and "12abc" is never 12.
template <class T>
std::optional<T> ParseUnsigned(std::string_view text) {
  static_assert(std::is_unsigned_v<T>, "ParseUnsigned reads unsigned types only");
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The length of the run of decimal digits that starts the text.
std::size_t LeadingDigits(std::string_view text);

// A-Z to a-z; every other byte stays.
std::string Lower(std::string_view s);
// Whether two texts are equal when A-Z count as a-z (header names, host names).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Without the blanks (space, tab) at both ends.
std::string_view TrimBlanks(std::string_view s);

// The pieces between the separators, as written (empty ones included): "a,,b"
// gives "a", "", "b"; "" gives one empty piece.
std::vector<std::string_view> Split(std::string_view list, char separator);

}  // namespace base
