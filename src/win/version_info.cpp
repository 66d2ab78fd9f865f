// The OriginalFilename text of a file's version resource, read through
// version.dll from the system directory.
#include <windows.h>

#include <winver.h>

#include <cwchar>
#include <vector>

#include "win/checker_adapters.h"
#include "win/library_loader.h"
#include "winbase/error.h"
#include "winbase/text.h"

namespace win {

// The path is UTF-8. Empty text means the file has no original name to show; an error means
// version.dll, one of its functions, or the reading of the file failed.
checker::Result<std::string> OriginalFilename(const std::string& path) {
  // version.dll from the system directory, at the first read.
  static base::SystemLibrary version(SystemLibraryLoader(), "version.dll");
  static base::SystemProc procGetFileVersionInfoSizeW(version, "GetFileVersionInfoSizeW");
  static base::SystemProc procGetFileVersionInfoW(version, "GetFileVersionInfoW");
  static base::SystemProc procVerQueryValueW(version, "VerQueryValueW");
  using checker::Fail;
  // All three functions are found before the file is touched, so a loading failure is never taken
  // for a fault of the file.
  auto sizeOf = procGetFileVersionInfoSizeW.As<decltype(::GetFileVersionInfoSizeW)>();
  if (!sizeOf) return Fail(LoadFailureText(sizeOf.error()), sizeOf.error().code);
  auto read = procGetFileVersionInfoW.As<decltype(::GetFileVersionInfoW)>();
  if (!read) return Fail(LoadFailureText(read.error()), read.error().code);
  auto query = procVerQueryValueW.As<decltype(::VerQueryValueW)>();
  if (!query) return Fail(LoadFailureText(query.error()), query.error().code);

  const std::wstring file = winbase::Wide(path);
  DWORD handle = 0;
  const DWORD size = (*sizeOf)(file.c_str(), &handle);
  if (size == 0) {
    const DWORD e = ::GetLastError();
    // No version resource at all: a file without an original name.
    if (e == ERROR_RESOURCE_DATA_NOT_FOUND || e == ERROR_RESOURCE_TYPE_NOT_FOUND ||
        e == ERROR_RESOURCE_NAME_NOT_FOUND || e == ERROR_RESOURCE_LANG_NOT_FOUND)
      return std::string();
    return Fail(winbase::ErrorText(e), e);
  }
  // VerQueryValueW hands back pointers into this block, so it must live until the name has been
  // converted at the end.
  std::vector<unsigned char> block(size);
  if (!(*read)(file.c_str(), 0, size, block.data())) {
    const DWORD e = ::GetLastError();
    return Fail(winbase::ErrorText(e), e);
  }

  // Eight hex digits and the terminator. This default, US English with Unicode text, stands when
  // the file lists no translation.
  wchar_t table[9] = L"040904b0";
  void* translations = nullptr;
  UINT bytes = 0;
  // Four bytes are one pair of language and code page; later pairs are ignored.
  if ((*query)(block.data(), L"\\VarFileInfo\\Translation", &translations, &bytes) && bytes >= 4) {
    const auto* pair = static_cast<const WORD*>(translations);
    // Language 0x0407 with code page 0x04b0 gives "040704b0".
    std::swprintf(table, 9, L"%04x%04x", pair[0], pair[1]);
  }
  const std::wstring key = std::wstring(L"\\StringFileInfo\\") + table + L"\\OriginalFilename";
  void* text = nullptr;
  UINT chars = 0;
  if (!(*query)(block.data(), key.c_str(), &text, &chars) || text == nullptr || chars == 0) return std::string();
  std::wstring_view name(static_cast<const wchar_t*>(text), chars);
  // The count can include the terminator, which must not end up in the name.
  if (const size_t nul = name.find(L'\0'); nul != std::wstring_view::npos) name = name.substr(0, nul);
  return winbase::Utf8(name);
}

}  // namespace win
