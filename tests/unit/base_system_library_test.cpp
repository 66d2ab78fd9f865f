// The system-library loader: the full-path fallback only where the search flag
// is refused, never a bare name, and lazy handles that load once under races,
// report or throw a failure, and try again after one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/command_line.h"  // kErrorInvalidParameter
#include "base/system_library.h"

namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs the library loading rules against a scripted loader, so no real DLL is loaded.
// LoadSystemLibrary checks the name, tries the flagged load and, on error 87 alone, builds a full
// path from the system directory. SystemLibrary keeps the module once loaded, and SystemProc keeps
// the entry point it resolves through it; failures are not kept, so the next call tries again. The
// tests compare the fake's ordered call list to see what was and was not tried. Handle makes
// pointers that are compared but not dereferenced.
void* Handle(std::uintptr_t v) { return reinterpret_cast<void*>(v); }
// Only the address of this function matters: the tests compare it and do not call it.
void Entry() {}

// A scripted loader that records every system call it is asked for.
class FakeLoader : public LibraryLoader {
 public:
  // By default each step succeeds. The two loads return different handles, 0x1000 and 0x2000, so a
  // test can tell which one supplied the module.
  Load flagLoad{Handle(0x1000), 0};
  std::expected<std::string, std::uint32_t> systemDir = std::string("C:\\Windows\\system32");
  Load pathLoad{Handle(0x2000), 0};
  Resolve resolve{&Entry, 0};
  std::chrono::milliseconds loadDelay{0};

  // Guards calls, which racing threads append to. The two counters are atomic because they are
  // raised outside this lock.
  std::mutex mu;
  std::vector<std::string> calls;
  std::atomic<int> loads{0}, resolves{0};

  Load LoadFromSystemDirectory(std::string_view name) override {
    Record("flag " + std::string(name));
    ++loads;
    // Sleeps after Record has released the lock, so other threads can arrive while the first load
    // is still running.
    std::this_thread::sleep_for(loadDelay);
    return flagLoad;
  }
  std::expected<std::string, std::uint32_t> SystemDirectory() override {
    Record("dir");
    return systemDir;
  }
  Load LoadFullPath(std::string_view path) override {
    Record("path " + std::string(path));
    return pathLoad;
  }
  Resolve ResolveProc(void*, const char* name) override {
    Record("resolve " + std::string(name));
    ++resolves;
    return resolve;
  }

 private:
  void Record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
};

// Error 87 means that the system does not know the search flag, and only then is the full path
// tried. A missing library (126) or denied access (5) is a final answer, so neither may lead to a
// second load.
TEST(BaseSystemLibrary, FallbackOnlyWhenTheSearchFlagIsRefused) {
  struct Case {
    const char* name;
    std::uint32_t flagError;  // 0: the flagged load succeeds
    std::expected<std::string, std::uint32_t> dir;
    std::uint32_t pathError;  // 0: the full-path load succeeds
    std::uintptr_t module;    // 0: failure expected
    std::uint32_t code;       // the failure's code
    std::vector<std::string> calls;
  };
  const std::string sys32 = "C:\\Windows\\system32";
  const Case cases[] = {
      {"flag accepted", 0, sys32, 0, 0x1000, 0, {"flag User32.dll"}},
      {"flag refused (Windows 7 without KB2533623)", 87, sys32, 0, 0x2000, 0,
       {"flag User32.dll", "dir", "path C:\\Windows\\system32\\User32.dll"}},
      {"directory with its own trailing separator", 87, sys32 + "\\", 0, 0x2000, 0,
       {"flag User32.dll", "dir", "path C:\\Windows\\system32\\User32.dll"}},
      {"full-path load fails too", 87, sys32, 193, 0, 193,
       {"flag User32.dll", "dir", "path C:\\Windows\\system32\\User32.dll"}},
      {"library missing: no fallback", 126, sys32, 0, 0, 126, {"flag User32.dll"}},
      {"access denied: no fallback", 5, sys32, 0, 0, 5, {"flag User32.dll"}},
      {"no system directory: no load by bare name", 87, std::unexpected(8u), 0, 0, 8, {"flag User32.dll", "dir"}},
      {"empty system directory", 87, std::string(), 0, 0, 87, {"flag User32.dll", "dir"}},
      {"relative system directory", 87, std::string("system32"), 0, 0, 87, {"flag User32.dll", "dir"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLoader loader;
    // A zero error scripts success; another value scripts a null handle with that error.
    loader.flagLoad = c.flagError ? LibraryLoader::Load{nullptr, c.flagError} : LibraryLoader::Load{Handle(0x1000), 0};
    loader.systemDir = c.dir;
    loader.pathLoad = c.pathError ? LibraryLoader::Load{nullptr, c.pathError} : LibraryLoader::Load{Handle(0x2000), 0};
    auto m = LoadSystemLibrary(loader, "User32.dll");
    if (c.module) {
      ASSERT_TRUE(m);
      EXPECT_EQ(*m, Handle(c.module));
    } else {
      ASSERT_FALSE(m);
      // The text is the same whichever step failed, and the code tells them apart: 193 comes from
      // the full-path load, 8 from the directory lookup. An empty or relative directory leaves the
      // 87 of the refused flag.
      EXPECT_EQ(m.error().what, "cannot load User32.dll from the system directory");
      EXPECT_EQ(m.error().code, c.code);
    }
    // The exact list also proves what did not happen, such as a load by bare name after the
    // directory lookup failed.
    EXPECT_THAT(loader.calls, ElementsAreArray(c.calls));
  }
}

// A name with a folder skips the flagged load: the first call is already the directory lookup.
TEST(BaseSystemLibrary, ALibraryInAFolderOfTheSystemDirectoryIsLoadedByItsFullPath) {
  FakeLoader loader;
  auto m = LoadSystemLibrary(loader, "wbem\\wbemprox.dll");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, Handle(0x2000));
  EXPECT_THAT(loader.calls, ElementsAre("dir", "path C:\\Windows\\system32\\wbem\\wbemprox.dll"));
}

TEST(BaseSystemLibrary, OnlyPlainFileNamesAreLoaded) {
  // Folders below the system directory are allowed, but not drives, leading or doubled
  // backslashes, forward slashes, dot parts or an empty file name, any of which could point
  // elsewhere or name no file.
  for (const char* name : {"", "..\\User32.dll", "C:User32.dll", "sub/User32.dll", "C:\\Windows\\User32.dll",
                           "wbem\\..\\..\\User32.dll", "\\User32.dll", "wbem\\", "wbem\\\\x.dll", ".\\x.dll"}) {
    SCOPED_TRACE(name);
    FakeLoader loader;
    auto m = LoadSystemLibrary(loader, name);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().code, kErrorInvalidParameter);
    // The name is refused before the loader is asked for anything.
    EXPECT_TRUE(loader.calls.empty());
  }
}

TEST(BaseSystemLibrary, EntryPointsLoadOnceWhenThreadsRace) {
  // Two entry points of one library, each first called by several threads at
  // once: the library is loaded once, and each entry resolved once.
  FakeLoader loader;
  loader.loadDelay = std::chrono::milliseconds(20);
  SystemLibrary user32(loader, "User32.dll");
  SystemProc metrics(user32, "GetSystemMetrics");
  SystemProc findWindow(user32, "FindWindowW");
  EXPECT_TRUE(loader.calls.empty()) << "declaring loads nothing";
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads take metrics and even ones findWindow, four each. Both operands are lvalues of
      // one type, so the threads share the two objects instead of working on copies.
      auto p = (i % 2 ? metrics : findWindow).Get();
      if (p && *p == &Entry) ++good;
    });
  }
  // The threads must be finished before their results and the loader's counts are compared.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
  EXPECT_EQ(loader.loads.load(), 1);
  EXPECT_EQ(loader.resolves.load(), 2);
}

// Walks one entry point through a failed load, a failed resolve and success, changing the script
// between the calls.
TEST(BaseSystemLibrary, FailuresAreTriedAgainAndNamed) {
  FakeLoader loader;
  loader.flagLoad = {nullptr, 126};
  SystemLibrary user32(loader, "User32.dll");
  SystemProc proc(user32, "GetSystemMetrics");
  auto first = proc.Get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().what, "cannot load User32.dll from the system directory");
  EXPECT_EQ(first.error().code, 126u);

  loader.flagLoad = {Handle(0x1000), 0};
  // The load now succeeds but the resolve fails, so the error must name the entry point as well as
  // the library.
  loader.resolve = {nullptr, 127};
  auto second = proc.Get();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().what, "cannot find GetSystemMetrics in User32.dll");
  EXPECT_EQ(second.error().code, 127u);

  loader.resolve = {&Entry, 0};
  ASSERT_TRUE(proc.Get());
  ASSERT_TRUE(proc.Get());
  // The first call stops at the load. The second loads and fails to resolve, the third only
  // resolves because the module was kept, and the fourth adds no call at all.
  EXPECT_THAT(loader.calls, ElementsAre("flag User32.dll", "flag User32.dll", "resolve GetSystemMetrics",
                                        "resolve GetSystemMetrics"));
}

TEST(BaseSystemLibrary, AFailureComesBackAsAValueAndIsTriedAgain) {
  FakeLoader loader;
  loader.flagLoad = {nullptr, 126};
  SystemLibrary user32(loader, "user32.dll");
  SystemProc findWindow(user32, "FindWindowW");
  // As gives the entry point as a pointer of the requested function type, still wrapped with the
  // error.
  auto get = [&] { return findWindow.As<void()>(); };
  auto failed = get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().what, "cannot load user32.dll from the system directory");
  EXPECT_EQ(failed.error().code, 126u);
  loader.flagLoad = {Handle(0x1000), 0};
  loader.resolve = {nullptr, 127};
  failed = get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().what, "cannot find FindWindowW in user32.dll");
  EXPECT_EQ(failed.error().code, 127u);
  loader.resolve = {&Entry, 0};
  EXPECT_EQ(get().value_or(nullptr), &Entry);
  EXPECT_EQ(get().value_or(nullptr), &Entry);
  // One failed and one successful load make two; the later calls add none. The resolves add up in
  // the same way.
  EXPECT_EQ(loader.loads.load(), 2) << "a loaded library is kept";
  EXPECT_EQ(loader.resolves.load(), 2) << "a resolved entry point is kept";
}

// Resolve on the library itself keeps only the module, not the entry point; that is what
// SystemProc adds.
TEST(BaseSystemLibrary, LibraryResolvesAnewOnEveryCall) {
  FakeLoader loader;
  SystemLibrary kernel32(loader, "Kernel32.dll");
  ASSERT_TRUE(kernel32.Resolve("GlobalMemoryStatusEx"));
  ASSERT_TRUE(kernel32.Resolve("GlobalMemoryStatusEx"));
  EXPECT_THAT(loader.calls,
              ElementsAre("flag Kernel32.dll", "resolve GlobalMemoryStatusEx", "resolve GlobalMemoryStatusEx"));
}

}  // namespace
}  // namespace base
