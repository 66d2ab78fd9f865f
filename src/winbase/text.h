#pragma once
// Text between UTF-8, ours, and UTF-16, the Windows API's.
#include <string>
#include <string_view>

namespace winbase {

// UTF-16 to UTF-8 (base/utf8.h's rule for unpaired surrogates).
std::string Utf8(std::wstring_view w);
// UTF-8 to UTF-16; bytes that are no UTF-8 become U+FFFD.
std::wstring Wide(std::string_view s);

}  // namespace winbase
