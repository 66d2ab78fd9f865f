#pragma once
// ASCII helpers: letter case, hexadecimal digits, blank trimming, lists.
// Bytes outside ASCII pass through unchanged.
#include <string>
#include <string_view>
#include <vector>

namespace base {

inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

bool IsAsciiDigit(char c);
bool IsAsciiAlpha(char c);
bool IsHexDigit(char c);
// The value of a hexadecimal digit (either case), -1 for any other byte.
int HexValue(char c);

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
