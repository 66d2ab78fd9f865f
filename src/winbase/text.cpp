// UTF-8 and UTF-16 both ways, the system's text of an error code,
// environment values, folders and pipe lines.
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

std::wstring EnvironmentValue(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(got < n ? got : 0);
  return value;
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring UserFolder() {
  std::wstring base = EnvironmentValue(L"LOCALAPPDATA");
  if (base.empty()) {
    base = EnvironmentValue(L"USERPROFILE");
    if (!base.empty()) base += L"\\AppData\\Local";
  }
  if (base.empty()) base = EnvironmentValue(L"TEMP");
  const std::wstring folder = base + L"\\Pellomar";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::optional<std::string> PipeLines::Next() {
  for (;;) {
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    char chunk[4096];
    DWORD got = 0;
    if (!::ReadFile(handle_, chunk, sizeof chunk, &got, nullptr) || got == 0) return std::nullopt;
    buffer_.append(chunk, got);
    if (buffer_.size() > (1u << 20)) buffer_.clear();
  }
}

}  // namespace win
