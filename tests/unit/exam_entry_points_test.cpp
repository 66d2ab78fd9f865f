// The lazily filled entry-point table.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "exam/entry_points.h"

namespace {

// Checks that loading and symbol lookup wait for the first use, happen once even when threads
// race, and are retried after a failure. Counting supplies scripted load and resolve callbacks to
// a LazyLibrary, LazyProc objects call through it, and the tests compare its counters with what
// was called.
int Seven() { return 7; }
int Eight() { return 8; }

struct Counting {
  std::atomic<int> loads{0};
  std::atomic<int> resolves{0};
  bool loadFails = false;
  bool resolveFails = false;
  int module = 0;

  // Both callbacks capture this, so the Counting object must outlive the returned library; a test
  // can flip the failure flags between calls.
  exam::LazyLibrary Library() {
    return exam::LazyLibrary(
        "user32.dll",
        [this]() -> void* {
          ++loads;
          // Yielding between the count and the result widens the window in which another thread
          // could start a second load.
          std::this_thread::yield();
          return loadFails ? nullptr : &module;
        },
        [this](void* m, const char* name) -> exam::AnyProc {
          EXPECT_EQ(m, &module);
          ++resolves;
          std::this_thread::yield();
          if (resolveFails) return nullptr;
          return std::string(name) == "Seven" ? reinterpret_cast<exam::AnyProc>(&Seven)
                                              : reinterpret_cast<exam::AnyProc>(&Eight);
        });
  }
};

TEST(EntryPoints, RacingFirstCallsLoadAndResolveOnce) {
  for (int round = 0; round < 20; ++round) {
    Counting c;
    exam::LazyLibrary lib = c.Library();
    exam::LazyProc seven(lib, "Seven");
    exam::LazyProc eight(lib, "Eight");
    // Holds the threads back until all eight exist, so that their first calls overlap.
    std::atomic<bool> go{false};
    std::atomic<int> sum{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        auto& proc = (i % 2) ? seven : eight;
        sum += proc.As<int()>()();
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    // Odd i calls Seven and even i Eight, four threads each: 28 + 32 = 60.
    EXPECT_EQ(sum.load(), 4 * 7 + 4 * 8);
    EXPECT_EQ(c.loads.load(), 1) << "the library is loaded once";
    EXPECT_EQ(c.resolves.load(), 2) << "each entry point is resolved once";
  }
}

TEST(EntryPoints, NothingIsLoadedBeforeTheFirstCall) {
  Counting c;
  exam::LazyLibrary lib = c.Library();
  exam::LazyProc seven(lib, "Seven");
  EXPECT_EQ(c.loads.load(), 0);
  EXPECT_EQ(seven.As<int()>()(), 7);
  EXPECT_EQ(seven.As<int()>()(), 7);
  EXPECT_EQ(c.loads.load(), 1);
  EXPECT_EQ(c.resolves.load(), 1);
}

TEST(EntryPoints, FailuresAbandonTheCallAndAreTriedAgain) {
  Counting c;
  c.loadFails = true;
  exam::LazyLibrary lib = c.Library();
  exam::LazyProc seven(lib, "Seven");
  try {
    seven.Get();
    ADD_FAILURE() << "no error";
  } catch (const exam::EntryPointError& e) {
    EXPECT_STREQ(e.what(), "cannot load user32.dll from the system directory");
  }
  c.loadFails = false;
  c.resolveFails = true;
  try {
    seven.Get();
    ADD_FAILURE() << "no error";
  } catch (const exam::EntryPointError& e) {
    EXPECT_STREQ(e.what(), "cannot find Seven in user32.dll");
  }
  c.resolveFails = false;
  EXPECT_EQ(seven.As<int()>()(), 7);
  // The failed load counts 1 and its retry 2; the failed lookup must not discard the module, so
  // the last call adds no third load.
  EXPECT_EQ(c.loads.load(), 2) << "a loaded library is kept";
}

}  // namespace
