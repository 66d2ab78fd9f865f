// Paths and files: a program of the system directory, the temporary
// directory, and whether a whole file can be read.
#include "win/files.h"

#include <windows.h>

#include <vector>

#include "base/temp_dir.h"
#include "winbase/handles.h"
#include "winbase/text.h"

namespace win {

std::wstring SystemProgramPath(std::wstring_view file) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    UINT n = ::GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) return {};  // no path: the start fails rather than search elsewhere
    if (n < buf.size()) {
      std::wstring path(buf.data(), n);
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
    if (n < buf.size()) return base::TrimTempDir(winbase::Utf8(std::wstring_view(buf.data(), n)));
    buf.resize(n + 1);
  }
}

bool WholeFileReadable(const std::string& path) {
  winbase::unique_handle f(::CreateFileW(winbase::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return false;
  char chunk[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(f.get(), chunk, sizeof chunk, &got, nullptr)) return false;  // a directory fails here
    if (got == 0) return true;
  }
}

}  // namespace win
