#pragma once
// The few operating-system facts the HTTP layer needs itself. Implemented in
// base/platform_posix.cpp for the native build and in win/platform.cpp for
// Windows (the one place that includes <windows.h>).
#include <string>
#include <vector>

namespace base {

// Standard output is a terminal (on Windows: a console window, or a Cygwin or
// MSYS terminal pipe).
bool StdoutIsTerminal();

// Stack frames captured when the exception now being handled on this thread
// was thrown (empty when none were captured).
std::vector<void*> ThrownFrames();
// One frame of a failure report's stack trace, as far as symbols allow:
// "file:line (0xADDR)\n\tfunction\n", or the module and offset.
std::string DescribeFrame(void* address);

}  // namespace base
