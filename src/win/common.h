#pragma once
// Small shared pieces of the Windows adapters: text conversion, RAII handles,
// error texts, system libraries, the temporary directory and file reads.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/switches.h"
#include "base/system_library.h"

namespace win {

std::string Utf8(std::wstring_view w);
std::wstring Wide(std::string_view s);

// The text of a Windows error code by the system-message rule.
std::string ErrorText(DWORD code);

// A kernel handle closed with CloseHandle (INVALID_HANDLE_VALUE and NULL both mean none).
class unique_handle {
 public:
  unique_handle() = default;
  explicit unique_handle(HANDLE h) : h_(h) {}
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;
  unique_handle(unique_handle&& o) noexcept : h_(o.release()) {}
  unique_handle& operator=(unique_handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~unique_handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE* put() { reset(); return &h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { HANDLE h = h_; h_ = nullptr; return h; }
  void reset(HANDLE h = nullptr) {
    if (*this) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A registry key closed with RegCloseKey.
class unique_hkey {
 public:
  unique_hkey() = default;
  unique_hkey(const unique_hkey&) = delete;
  unique_hkey& operator=(const unique_hkey&) = delete;
  ~unique_hkey() { if (k_) ::RegCloseKey(k_); }
  HKEY get() const { return k_; }
  HKEY* put() { if (k_) ::RegCloseKey(k_); k_ = nullptr; return &k_; }

 private:
  HKEY k_ = nullptr;
};

// The program's one library loader over the Windows API (its rule is in
// base/system_library.h). Every lazy library handle loads through it.
base::LibraryLoader& SystemLibraryLoader();

// Loads a system library by that rule. Returns nullptr on failure, with the
// cause as the thread's last error.
HMODULE LoadSystemLibrary(const wchar_t* name);

// "what: the system's text for the code" of a library or entry point that is not available.
std::string LoadFailureText(const base::LoadFailure& failure);

// Full path of a program in the system directory ("C:\windows\system32\tasklist.exe"),
// empty when the system directory cannot be found.
std::wstring SystemProgramPath(std::wstring_view file);

// The temporary directory by the shared rule (UTF-8).
std::string TempDir();
// Whether the whole file at a UTF-8 path can be read.
bool WholeFileReadable(const std::string& path);

// One value of HKLM\Software\Pellomar (the machine's overrides), or nothing
// when the key or the value is missing or cannot be read.
std::optional<base::MachineValue> ReadMachineValue(std::string_view name);

}  // namespace win
