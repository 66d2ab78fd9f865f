#pragma once
// Text rules of the entry checks: Unicode lower-casing, white-space trimming,
// program names and UTF-16 registry data to UTF-8.
#include <string>
#include <string_view>

namespace checker {

// Lower-cases UTF-8 text character by character with the simple lower-case
// mapping of all of Unicode (one code point to one; no SpecialCasing), as
// generated into lower_table.inc: so U+0130 becomes "i" and the Kelvin sign
// U+212A "k". Bytes that are no valid UTF-8 stay as they are.
std::string ToLowerUtf8(std::string_view text);

// Removes Unicode white space (ASCII blanks and controls \t\n\v\f\r, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// from both ends.
std::string_view TrimSpace(std::string_view text);

// Without one trailing ".exe" (exactly these lower-case bytes).
std::string_view WithoutExe(std::string_view name);

// Little-endian UTF-16 bytes to UTF-8, up to the first NUL character. An odd
// last byte is dropped; an unpaired surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);

}  // namespace checker
