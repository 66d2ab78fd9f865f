/*
 * Loads system DLLs only from the system directory and finds procedures in them, keeping each
 * success for later calls. LoadSystemLibrary checks the name and picks the way to load it.
 * SystemLibrary caches the module and SystemProc the procedure; both fill their caches under the
 * library's one mutex and read them without it once set. Failures are not stored, so a later call
 * tries again.
 */
#include "base/system_library.h"

#include "base/command_line.h"  // kErrorInvalidParameter

namespace base {

namespace {

bool PlainFileName(std::string_view name) {
  // The colon is refused too, as it could bring in a drive.
  return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos;
}

// "C:\..." or "\\server\...": a directory that names where it is.
bool AbsoluteDirectory(std::string_view dir) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  // The separator after the colon is required: "C:lib" depends on the drive's current directory
  // and is refused.
  if (dir.size() >= 3 && dir[1] == ':' && sep(dir[2])) {
    // Setting bit 0x20 folds upper case to lower: 'C' (0x43) becomes 'c' (0x63).
    char d = static_cast<char>(dir[0] | 0x20);
    return d >= 'a' && d <= 'z';
  }
  return dir.size() >= 3 && sep(dir[0]) && sep(dir[1]);
}

// "wbem\wbemprox.dll": plain names joined by backslashes, at least two.
bool InSystemSubfolder(std::string_view name) {
  if (name.find_first_of("/:") != std::string_view::npos || name.find('\\') == std::string_view::npos) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find('\\', start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
    // "." and ".." could lead out of the subfolder; an empty part comes from a leading, doubled or
    // trailing backslash.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::expected<void*, LoadFailure> LoadByFullPath(LibraryLoader& loader, std::string_view name, std::string what) {
  auto dir = loader.SystemDirectory();
  if (!dir) return std::unexpected(LoadFailure{std::move(what), dir.error()});
  // A relative directory would let the current directory decide which file is loaded.
  if (!AbsoluteDirectory(*dir)) return std::unexpected(LoadFailure{std::move(what), kErrorInvalidParameter});
  std::string path = *dir;
  // back() is valid because AbsoluteDirectory accepts nothing shorter than three characters. A
  // root such as "C:\" already ends in a separator and gets no second one.
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += name;
  LibraryLoader::Load full = loader.LoadFullPath(path);
  if (full.module) return full.module;
  return std::unexpected(LoadFailure{std::move(what), full.error});
}

}  // namespace

std::expected<void*, LoadFailure> LoadSystemLibrary(LibraryLoader& loader, std::string_view name) {
  std::string what = "cannot load " + std::string(name) + " from the system directory";
  // Tested first, since PlainFileName refuses any backslash.
  if (InSystemSubfolder(name)) return LoadByFullPath(loader, name, std::move(what));
  if (!PlainFileName(name)) return std::unexpected(LoadFailure{std::move(what), kErrorInvalidParameter});

  LibraryLoader::Load first = loader.LoadFromSystemDirectory(name);
  if (first.module) return first.module;
  // Only the refused flag leads to the full path; any other error is the answer.
  if (first.error != kErrorInvalidParameter) return std::unexpected(LoadFailure{std::move(what), first.error});
  return LoadByFullPath(loader, name, std::move(what));
}

std::expected<void*, LoadFailure> SystemLibrary::Module() {
  // The acquire load pairs with the release store in ModuleLocked, so a thread that sees the
  // pointer also sees the work done before it was stored.
  if (void* m = module_.load(std::memory_order_acquire)) return m;
  std::lock_guard lock(mu_);
  return ModuleLocked();
}

// The caller must hold mu_. The cache is read again because another thread may have loaded the
// module while this one waited.
std::expected<void*, LoadFailure> SystemLibrary::ModuleLocked() {
  if (void* m = module_.load(std::memory_order_relaxed)) return m;
  auto m = LoadSystemLibrary(loader_, name_);
  if (m) module_.store(*m, std::memory_order_release);
  return m;
}

std::expected<AnyProc, LoadFailure> SystemLibrary::ResolveIn(void* module, const char* proc) {
  LibraryLoader::Resolve r = loader_.ResolveProc(module, proc);
  if (r.proc) return r.proc;
  return std::unexpected(LoadFailure{"cannot find " + std::string(proc) + " in " + name_, r.error});
}

std::expected<AnyProc, LoadFailure> SystemLibrary::Resolve(const char* proc) {
  auto m = Module();
  if (!m) return std::unexpected(std::move(m.error()));
  return ResolveIn(*m, proc);
}

std::expected<AnyProc, LoadFailure> SystemProc::Get() {
  if (AnyProc p = proc_.load(std::memory_order_acquire)) return p;
  // This is the library's mutex, so the module and the procedure are settled under one lock; hence
  // ModuleLocked below and not Module, which takes the lock itself.
  std::lock_guard lock(library_.mu_);
  if (AnyProc p = proc_.load(std::memory_order_relaxed)) return p;
  auto m = library_.ModuleLocked();
  if (!m) return std::unexpected(std::move(m.error()));
  auto p = library_.ResolveIn(*m, name_);
  if (p) proc_.store(*p, std::memory_order_release);
  return p;
}

}  // namespace base
