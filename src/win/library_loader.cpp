// The program's one library loader over the Windows API; the rule it follows
// is base/system_library.h's.
#include "win/library_loader.h"

#include <windows.h>

#include <expected>
#include <vector>

#include "winbase/error.h"
#include "winbase/text.h"

namespace win {

namespace {

class WinLibraryLoader final : public base::LibraryLoader {
 public:
  Load LoadFromSystemDirectory(std::string_view name) override {
    // The search flag keeps the lookup inside the system directory, so a file of the same name
    // beside the executable or on the path is not picked up.
    HMODULE m = ::LoadLibraryExW(winbase::Wide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The last error is read only after a failure; a loaded module carries code 0.
    return {m, m ? 0 : ::GetLastError()};
  }
  std::expected<std::string, std::uint32_t> SystemDirectory() override {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
      UINT n = ::GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
      if (n == 0) return std::unexpected(static_cast<std::uint32_t>(::GetLastError()));
      // On success the count leaves out the terminator (19 for C:\Windows\system32); a short
      // buffer gives the needed size instead, which is never below the buffer's.
      if (n < buf.size()) return winbase::Utf8(std::wstring_view(buf.data(), n));
      buf.resize(n + 1);
    }
  }
  Load LoadFullPath(std::string_view path) override {
    HMODULE m = ::LoadLibraryExW(winbase::Wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return {m, m ? 0 : ::GetLastError()};
  }
  Resolve ResolveProc(void* module, const char* name) override {
    FARPROC p = ::GetProcAddress(static_cast<HMODULE>(module), name);
    return {reinterpret_cast<base::AnyProc>(reinterpret_cast<void*>(p)), p ? 0 : ::GetLastError()};
  }
};

}  // namespace

base::LibraryLoader& SystemLibraryLoader() {
  // Built inside the function, so namespace-scope library handles elsewhere can use it during
  // their own static initialization, in whatever order that runs.
  static WinLibraryLoader loader;
  return loader;
}

std::string LoadFailureText(const base::LoadFailure& failure) {
  return failure.what + ": " + winbase::ErrorText(failure.code);
}

}  // namespace win
