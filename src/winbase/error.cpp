// Windows error codes and their texts.
#include "winbase/error.h"

#include <windows.h>

#include <optional>

#include "base/system_error.h"
#include "winbase/handles.h"
#include "winbase/text.h"

namespace winbase {

std::string ErrorText(std::uint32_t code) {
  // No text is reported as nullopt, which leaves the choice of the next language or the fallback
  // to SystemErrorText.
  return base::SystemErrorText(code, [](std::uint32_t c, bool usEnglish) -> std::optional<std::string> {
    unique_local_text buf;
    DWORD lang = usEnglish ? MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) : 0;
    // Inserts are ignored because a message with %1 would need arguments that are not at hand
    // here.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, c, lang, buf.put_text(), 0, nullptr);
    if (n == 0 || !buf) return std::nullopt;
    // Converted before buf frees the system's memory.
    return Utf8(std::wstring_view(buf.text(), n));
  });
}

Error ErrorOf(std::uint32_t code) { return Error{ErrorText(code), code}; }

Error LastError() { return ErrorOf(::GetLastError()); }

}  // namespace winbase
