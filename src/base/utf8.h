#pragma once
// UTF-8 both ways: one character decoded from a text, one code point
// appended to a text.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Decodes one character at s[i]; returns its length, or 0 when s[i] does not
// begin a valid sequence (overlong forms, surrogates and code points above
// U+10FFFF are invalid).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp);

// Appends the UTF-8 bytes of a code point (at most U+10FFFF).
void EncodeUtf8(std::string& out, char32_t cp);

// UTF-8 text as UTF-16 (characters above U+FFFF as surrogate pairs); each
// byte that does not begin a valid sequence becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view s);

// UTF-16 text (Windows' wide strings) as UTF-8; a surrogate without its pair
// becomes U+FFFD, as the system's own conversion makes it.
std::string Utf8FromUtf16(std::u16string_view s);

}  // namespace base
