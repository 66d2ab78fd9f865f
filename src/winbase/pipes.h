#pragma once
// Lines read from a pipe.
#include <windows.h>

#include <optional>
#include <string>

namespace winbase {

// One line after another from a pipe (or any handle read with ReadFile),
// each without its line feed; nothing once the other end is closed (or a
// read fails). A line never grows past 1 MiB. The handle is not owned.
class PipeLines {
 public:
  explicit PipeLines(HANDLE handle) : handle_(handle) {}
  std::optional<std::string> Next();

 private:
  HANDLE handle_;
  std::string buffer_;
};

}  // namespace winbase
