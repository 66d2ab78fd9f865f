// UTF-8 and UTF-16 both ways.
#include "winbase/text.h"

#include <windows.h>

#include "base/utf8.h"

namespace winbase {

std::string Utf8(std::wstring_view w) {
  return base::Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

std::wstring Wide(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  // The second call fails only if the first did (n == 0): then the text is empty.
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

}  // namespace winbase
