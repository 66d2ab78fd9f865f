#pragma once
// System libraries, loaded from the system directory only, and the lazy
// handles of a library and its entry points. The one loader of the program:
// the Windows adapters of every subsystem load through it.
//
// The rule: LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32).
// Windows 7 without its library-loading update (KB2533623) refuses that flag
// with ERROR_INVALID_PARAMETER; only then is the library loaded by its full
// path in the system directory (GetSystemDirectoryW). A bare file name is
// never handed to the system, so the search path is never consulted. A
// library in a folder of the system directory ("wbem\wbemprox.dll") is
// always loaded by its full path there.
//
// The lazy handles load at their first use, under one lock, so threads that
// get there together load and resolve once; after that a handle is read with
// one atomic load. A failed load or resolution is tried again at the next use.
// What a failure means is for the caller to say: Get and As return it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace base {

// Any entry point; callers cast it back to the entry point's own type.
using AnyProc = void (*)();

// The system calls a load needs: implemented over Windows in src/win,
// scripted in tests.
class LibraryLoader {
 public:
  struct Load {
    void* module = nullptr;  // nullptr: failed
    std::uint32_t error = 0;  // GetLastError() after a failure
  };
  struct Resolve {
    AnyProc proc = nullptr;  // nullptr: failed
    std::uint32_t error = 0;
  };
  virtual ~LibraryLoader() = default;
  // LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32).
  virtual Load LoadFromSystemDirectory(std::string_view name) = 0;
  // GetSystemDirectoryW (UTF-8): the directory, or the error code.
  virtual std::expected<std::string, std::uint32_t> SystemDirectory() = 0;
  // LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) with a full path,
  // so the library's own imports are found beside it first.
  virtual Load LoadFullPath(std::string_view path) = 0;
  // GetProcAddress(module, name).
  virtual Resolve ResolveProc(void* module, const char* name) = 0;
};

// Why a library or an entry point is not available.
struct LoadFailure {
  std::string what;        // "cannot load User32.dll from the system directory", "cannot find X in User32.dll"
  std::uint32_t code = 0;  // the Windows error code behind it
};

// Loads the library NAME (a plain file name such as "User32.dll", or plain
// names joined by backslashes for a folder of the system directory) by the rule above.
std::expected<void*, LoadFailure> LoadSystemLibrary(LibraryLoader& loader, std::string_view name);

// A system library loaded at its first use.
class SystemLibrary {
 public:
  SystemLibrary(LibraryLoader& loader, std::string name) : loader_(loader), name_(std::move(name)) {}
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  std::expected<void*, LoadFailure> Module();
  // Looks the entry point up anew on every call (the library is loaded once).
  std::expected<AnyProc, LoadFailure> Resolve(const char* proc);

 private:
  friend class SystemProc;
  std::expected<void*, LoadFailure> ModuleLocked();  // with mu_ held
  std::expected<AnyProc, LoadFailure> ResolveIn(void* module, const char* proc);

  LibraryLoader& loader_;
  std::string name_;
  std::mutex mu_;
  std::atomic<void*> module_{nullptr};
};

// An entry point of a SystemLibrary, resolved at its first use and kept.
class SystemProc {
 public:
  SystemProc(SystemLibrary& library, const char* name) : library_(library), name_(name) {}
  SystemProc(const SystemProc&) = delete;
  SystemProc& operator=(const SystemProc&) = delete;

  std::expected<AnyProc, LoadFailure> Get();
  template <class Fn>
  std::expected<Fn*, LoadFailure> As() {
    auto p = Get();
    if (!p) return std::unexpected(std::move(p.error()));
    return reinterpret_cast<Fn*>(*p);
  }


 private:
  SystemLibrary& library_;
  const char* name_;
  std::atomic<AnyProc> proc_{nullptr};
};

}  // namespace base
