#include "winbase/folders.h"

#include <windows.h>

#include "winbase/environment.h"

namespace winbase {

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
  // An existing folder is the usual case; one that cannot be made shows in
  // the first file opened in it, which fails with its own error.
  (void)::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

}  // namespace winbase
