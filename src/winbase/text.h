#pragma once
// The Windows basics every program of ours uses (the service, its agent and
// the launcher): UTF-16 text both ways, the system's text of an error code,
// and the list of the only handles a child process inherits.
#include <windows.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace win {

std::string Utf8(std::wstring_view w);
std::wstring Wide(std::string_view s);

// The text of a Windows error code: the system's message in US English, else
// in the system's default language, else "winapi error #" and the code.
std::string ErrorText(DWORD code);

// The attribute list that lets a child process inherit these handles and no
// others (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), for STARTUPINFOEXW.
class InheritOnly {
 public:
  explicit InheritOnly(std::initializer_list<HANDLE> handles);
  ~InheritOnly();
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  // Null when the list could not be made (GetLastError says why).
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return ok_ ? list() : nullptr; }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() const {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(const_cast<unsigned char*>(buffer_.data()));
  }
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> buffer_;
  bool initialized_ = false;
  bool ok_ = false;
};

}  // namespace win
