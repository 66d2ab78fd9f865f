#pragma once
// The Windows basics every program of ours uses (the service, its agent and
// the launcher): UTF-16 text both ways, the system's text of an error code,
// environment values, folders and pipe lines.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

std::string Utf8(std::wstring_view w);
std::wstring Wide(std::string_view s);

// The text of a Windows error code: the system's message in US English, else
// in the system's default language, else "winapi error #" and the code.
std::string ErrorText(DWORD code);

// An environment variable of this process; empty when unset (GetLastError
// then says ERROR_ENVVAR_NOT_FOUND).
std::wstring EnvironmentValue(const wchar_t* name);
// The full path of this program's executable; empty when it cannot be read.
std::wstring ModulePath();
// %LOCALAPPDATA%\Pellomar (else under %USERPROFILE%\AppData\Local, else
// %TEMP%), made when missing: the user's folder of ours.
std::wstring UserFolder();

// One line after another from a pipe (or any handle read with ReadFile),
// each without its line feed; nothing once the other end is closed. A line
// never grows past 1 MiB.
class PipeLines {
 public:
  explicit PipeLines(HANDLE handle) : handle_(handle) {}
  std::optional<std::string> Next();

 private:
  HANDLE handle_;
  std::string buffer_;
};

}  // namespace win
