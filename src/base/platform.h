#pragma once
// The few operating-system facts the output writer and the HTTP layer need.
// Implemented in base/platform_posix.cpp for the native build and in
// base/platform_win.cpp for Windows, so base links alone on both.
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Standard output is a terminal (on Windows: a console window, or a Cygwin or
// MSYS terminal pipe).
bool StdoutIsTerminal();

// Whether standard output (1) or standard error (2) is a console, which
// takes UTF-16 text. Asked once per stream.
bool StreamIsConsole(int stream);
// Writes all bytes to standard output or standard error; false when a write fails.
bool WriteStreamBytes(int stream, std::string_view bytes);
// Writes UTF-16 text to a console stream; false when a write fails.
bool WriteConsoleText(int stream, std::u16string_view text);

// Stack frames captured when the exception now being handled on this thread
// was thrown (empty when none were captured).
std::vector<void*> ThrownFrames();
// One frame of a failure report's stack trace, as far as symbols allow:
// "file:line (0xADDR)\n\tfunction\n", or the module and offset.
std::string DescribeFrame(void* address);

}  // namespace base
