/*
 * Turns Windows calls for text conversion, error texts, system libraries, paths, file reads and
 * machine settings into functions that deal mostly in UTF-8 strings. Utf8 and Wide do the
 * conversion for the rest of the code here. Libraries load through base::LoadSystemLibrary, which
 * is handed the loader class below and reaches Windows through it. The path functions share one
 * pattern: call with a buffer, and if the returned length does not fit, grow the buffer and ask
 * again. The only lasting object is the loader, which has no fields, so no call depends on an
 * earlier one.
 */
#include "win/common.h"

#include <expected>
#include <optional>
#include <vector>

#include "base/system_error.h"
#include "base/temp_dir.h"

namespace win {

std::string Utf8(std::wstring_view w) {
  if (w.empty()) return {};
  // The first call only measures, the second fills. The length is passed explicitly, so the input
  // needs no terminator and none is counted: the single unit of "é" gives n = 2. A failed
  // measurement gives an empty string.
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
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
    wchar_t* buf = nullptr;
    // Language 0 lets Windows go through its own order of languages; otherwise only US English is
    // asked for, and a missing text comes back as nullopt.
    DWORD lang = usEnglish ? MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) : 0;
    // IGNORE_INSERTS is needed because some system messages contain placeholders such as %1 and no
    // arguments are passed for them. ALLOCATE_BUFFER makes Windows allocate the text, so it is
    // copied into a string first and then released with LocalFree.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, c, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    if (n == 0 || buf == nullptr) return std::nullopt;
    std::string text = Utf8(std::wstring_view(buf, n));
    ::LocalFree(buf);
    return text;
  });
}

namespace {

class WinLibraryLoader final : public base::LibraryLoader {
 public:
  Load LoadFromSystemDirectory(std::string_view name) override {
    // The flag limits the search to the system directory, so a library of the same name beside the
    // program or in the current directory is not picked up.
    HMODULE m = ::LoadLibraryExW(Wide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return {m, m ? 0 : ::GetLastError()};
  }
  std::expected<std::string, std::uint32_t> SystemDirectory() override {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
      UINT n = ::GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
      if (n == 0) return std::unexpected(static_cast<std::uint32_t>(::GetLastError()));
      // On success n leaves out the terminator and is below the buffer size: "C:\Windows\system32"
      // gives 19 in a buffer of 260. When the buffer is too small, n is the size needed, and the
      // loop retries with that.
      if (n < buf.size()) return Utf8(std::wstring_view(buf.data(), n));
      buf.resize(n + 1);
    }
  }
  Load LoadFullPath(std::string_view path) override {
    // With this flag the library's own dependencies are looked for first in its folder, not the
    // program's. Windows defines that only for an absolute path.
    HMODULE m = ::LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return {m, m ? 0 : ::GetLastError()};
  }
  Resolve ResolveProc(void* module, const char* name) override {
    FARPROC p = ::GetProcAddress(static_cast<HMODULE>(module), name);
    // The pointer has lost its signature; it must be cast back to the function's real type before
    // it is called.
    return {reinterpret_cast<base::AnyProc>(reinterpret_cast<void*>(p)), p ? 0 : ::GetLastError()};
  }
};

}  // namespace

base::LibraryLoader& SystemLibraryLoader() {
  static WinLibraryLoader loader;
  return loader;
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  auto m = base::LoadSystemLibrary(SystemLibraryLoader(), Utf8(name));
  // The failure's code becomes the thread's last error, so a caller can treat a null result as it
  // would one from LoadLibrary and ask GetLastError.
  if (!m) {
    ::SetLastError(m.error().code);
    return nullptr;
  }
  return static_cast<HMODULE>(*m);
}

std::string LoadFailureText(const base::LoadFailure& failure) {
  return failure.what + ": " + ErrorText(failure.code);
}

std::wstring SystemProgramPath(std::wstring_view file) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    UINT n = ::GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) return {};  // no path: the start fails rather than search elsewhere
    if (n < buf.size()) {
      std::wstring path(buf.data(), n);
      // Windows ends the path with a backslash only when the system directory is a drive's root,
      // hence the test before adding one.
      if (!path.empty() && path.back() != L'\\') path += L'\\';
      path += file;
      return path;
    }
    buf.resize(n + 1);
  }
}

std::string TempDir() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    DWORD n = ::GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return {};
    if (n < buf.size()) return base::TrimTempDir(Utf8(std::wstring_view(buf.data(), n)));
    buf.resize(n + 1);
  }
}

// Reads to the end because a successful open does not prove that the content can be read. The
// bytes are dropped. An empty file counts as readable: its first read succeeds with 0 bytes.
bool WholeFileReadable(const std::string& path) {
  unique_handle f(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return false;
  char chunk[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(f.get(), chunk, sizeof chunk, &got, nullptr)) return false;  // a directory fails here
    if (got == 0) return true;
  }
}

std::optional<base::MachineValue> ReadMachineValue(std::string_view name) {
  // The 64-bit view, where policy writes machine settings on x64 Windows.
  unique_hkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(base::kOverridesKey).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      key.put()) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0;
  BYTE data[16];
  DWORD size = sizeof data;
  const LSTATUS rc = ::RegQueryValueExW(key.get(), Wide(name).c_str(), nullptr, &type, data, &size);
  // A value longer than the buffer is no DWORD: its type and length are what count.
  if (rc == ERROR_MORE_DATA) return base::MachineValue{type, std::string(size, '\xff')};
  if (rc != ERROR_SUCCESS) return std::nullopt;
  // The raw bytes as stored, not text: a REG_DWORD of 1 comes back as the four bytes 01 00 00 00.
  // The type must be checked before they are interpreted.
  return base::MachineValue{type, std::string(reinterpret_cast<const char*>(data), size)};
}

}  // namespace win
