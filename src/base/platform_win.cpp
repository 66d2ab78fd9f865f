// The platform facts of base/platform.h on Windows: console detection, the
// standard streams and the stack trace of a failure report.
#include <windows.h>
#include <dbghelp.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/platform.h"
#include "base/utf8.h"

namespace base {

namespace {
// Written by __wrap___cxa_throw and read by ThrownFrames on the same thread, so it needs no lock.
thread_local std::vector<void*> t_frames;

std::string Utf8(std::wstring_view w) {
  // wchar_t is 16 bits wide on Windows, so the units can be viewed as char16_t without conversion.
  return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}
}  // namespace

bool StdoutIsTerminal() {
  HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // The call succeeds only on a console handle; the mode itself is not used.
  if (::GetConsoleMode(h, &mode)) return true;
  // A Cygwin or MSYS terminal is a named pipe called like
  // \msys-XXXX-ptyN-to-master or \cygwin-XXXX-ptyN-from-master.
  if (::GetFileType(h) != FILE_TYPE_PIPE) return false;
  // The name follows the structure's fixed part in the same buffer. One too long for it makes the
  // query fail, and the answer is then false.
  std::array<unsigned char, sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t)> buf{};
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, buf.data(), static_cast<DWORD>(buf.size()))) return false;
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf.data());
  // FileNameLength counts bytes and the name has no terminator: 44 bytes make 22 characters.
  std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  bool cyg = name.rfind(L"\\msys-", 0) == 0 || name.rfind(L"\\cygwin-", 0) == 0;
  return cyg && name.find(L"-pty") != std::wstring::npos;
}

namespace {
HANDLE StdHandle(int stream) { return ::GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }
}  // namespace

bool StreamIsConsole(int stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(StdHandle(stream), &mode) != FALSE;
}

bool WriteStreamBytes(int stream, std::string_view bytes) {
  HANDLE h = StdHandle(stream);
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so larger input goes in pieces of at most 1 GiB; a plain
    // cast of 4 GiB would give 0.
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    // A write that succeeds but takes nothing also counts as a failure, as the loop would
    // otherwise not end.
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool WriteConsoleText(int stream, std::u16string_view text) {
  HANDLE h = StdHandle(stream);
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0)
      return false;
    text.remove_prefix(written);  // counted in UTF-16 units, as written
  }
  return true;
}

std::vector<void*> ThrownFrames() { return t_frames; }

std::string DescribeFrame(void* address) {
  // dbghelp is not thread-safe: one lock for initialisation and every lookup.
  static std::mutex mu;
  // Runs once, on the first call, while other threads arriving here wait for it. If it fails, the
  // symbol lookups below are skipped and the module and offset remain.
  static bool ready = [] {
    ::SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    return ::SymInitializeW(::GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  std::lock_guard lock(mu);
  auto addr = reinterpret_cast<DWORD64>(address);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(addr));

  std::string where;
  HMODULE module = nullptr;
  // The first flag makes the call read the pointer as an address inside a module, not as a name;
  // the second leaves the reference count alone, so nothing has to be released.
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(address), &module)) {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring file(path, n);
    size_t slash = file.find_last_of(L"\\/");
    char off[32];
    std::snprintf(off, sizeof off, "+0x%llx",
                  static_cast<unsigned long long>(addr - reinterpret_cast<DWORD64>(module)));
    where = Utf8(slash == std::wstring::npos ? file : file.substr(slash + 1)) + off;
  }
  std::string function = "?";
  if (ready) {
    // SYMBOL_INFO ends in the start of the name, which runs on into the extra 256 bytes;
    // MaxNameLen keeps a longer name from passing the buffer's end.
    alignas(SYMBOL_INFO) char buf[sizeof(SYMBOL_INFO) + 256] = {};
    auto* sym = reinterpret_cast<SYMBOL_INFO*>(buf);
    sym->SizeOfStruct = sizeof(SYMBOL_INFO);
    sym->MaxNameLen = 255;
    DWORD64 disp = 0;
    if (::SymFromAddr(::GetCurrentProcess(), addr, &disp, sym)) function = sym->Name;
    IMAGEHLP_LINE64 line{};
    line.SizeOfStruct = sizeof line;
    DWORD lineDisp = 0;
    // A known source line replaces the module and offset found above.
    if (::SymGetLineFromAddr64(::GetCurrentProcess(), addr, &lineDisp, &line) && line.FileName)
      where = std::string(line.FileName) + ":" + std::to_string(line.LineNumber);
  }
  if (where.empty()) where.push_back('?');
  return where + " (" + hex + ")\n\t" + function + "\n";
}

}  // namespace base

// Linked with -Wl,--wrap=__cxa_throw: note where every exception is thrown.
extern "C" {
[[noreturn]] void __real___cxa_throw(void*, std::type_info*, void (*)(void*));
[[noreturn]] void __wrap___cxa_throw(void* obj, std::type_info* type, void (*dest)(void*)) {
  void* frames[62];
  // Skips one frame, this function's own, so the trace starts at the code that throws.
  USHORT n = ::RtlCaptureStackBackTrace(1, 62, frames, nullptr);
  base::t_frames.assign(frames, frames + n);
  __real___cxa_throw(obj, type, dest);
}
}
