// The platform facts of base/platform.h on POSIX systems (the native build).
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "base/platform.h"

namespace base {

namespace {
// Each thread keeps its own latest trace: __wrap___cxa_throw replaces it on every throw, and
// ThrownFrames copies it on the same thread.
thread_local std::vector<void*> t_frames;
}

bool StdoutIsTerminal() { return ::isatty(1) == 1; }

// A terminal here takes UTF-8 bytes like a pipe.
bool StreamIsConsole(int) { return false; }

// write may take fewer bytes than offered, so the accepted part is dropped and the rest offered
// again: 10 bytes with 4 taken leave 6.
bool WriteStreamBytes(int stream, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(stream, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteConsoleText(int, std::u16string_view) { return false; }

std::vector<void*> ThrownFrames() { return t_frames; }

std::string DescribeFrame(void* address) {
  Dl_info info{};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%p", address);
  std::string out;
  if (::dladdr(address, &info) && info.dli_fname) {
    char off[32];
    // The offset from the module's load base stays the same wherever the module is loaded:
    // 0x7001234 in a module at 0x7000000 gives +0x1234.
    std::snprintf(off, sizeof off, "+0x%zx", static_cast<size_t>(static_cast<char*>(address) -
                                                                 static_cast<char*>(info.dli_fbase)));
    out = std::string(info.dli_fname) + off + " (" + buf + ")\n\t";
    if (info.dli_sname) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      out += status == 0 && demangled ? demangled : info.dli_sname;
      // The demangler allocates its result with malloc; on failure it is null, which free accepts.
      std::free(demangled);
    } else {
      out += "?";
    }
  } else {
    out = std::string("? (") + buf + ")\n\t?";
  }
  return out + "\n";
}

}  // namespace base

// Linked with -Wl,--wrap=__cxa_throw: note where every exception is thrown.
extern "C" {
[[noreturn]] void __real___cxa_throw(void*, std::type_info*, void (*)(void*));
[[noreturn]] void __wrap___cxa_throw(void* obj, std::type_info* type, void (*dest)(void*)) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // Frame 0 is this function itself and is left out; when n is 0 or 1 the range is empty.
  base::t_frames.assign(frames + 1, frames + (n > 1 ? n : 1));
  __real___cxa_throw(obj, type, dest);
}
}
