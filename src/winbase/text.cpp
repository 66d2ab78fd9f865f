// UTF-8 and UTF-16 both ways, the system's text of an error code, and the
// inherited-handle list.
#include "winbase/text.h"

#include "winbase/handles.h"

#include <optional>

#include "base/system_error.h"
#include "base/utf8.h"

namespace win {

std::string Utf8(std::wstring_view w) {
  return base::Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

std::wstring Wide(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string ErrorText(DWORD code) {
  return base::SystemErrorText(code, [](std::uint32_t c, bool usEnglish) -> std::optional<std::string> {
    unique_local_text buf;
    DWORD lang = usEnglish ? MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) : 0;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, c, lang, buf.put_text(), 0, nullptr);
    if (n == 0 || !buf) return std::nullopt;
    return Utf8(std::wstring_view(buf.text(), n));
  });
}

InheritOnly::InheritOnly(std::initializer_list<HANDLE> handles) : handles_(handles) {
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  buffer_.resize(size);
  if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return;
  initialized_ = true;
  ok_ = ::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
}

InheritOnly::~InheritOnly() {
  if (initialized_) ::DeleteProcThreadAttributeList(list());
}

}  // namespace win
