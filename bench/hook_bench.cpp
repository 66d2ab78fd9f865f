// The keyboard hook procedure's decision time per event, natively (Google
// Benchmark): an event that passes to the next hook, one that is swallowed
// (its console line queued for the writer thread), and one unlock-gesture
// event (counted, its counter reset scheduled). The System is a stand-in
// whose calls cost nothing, so the figures are the procedure's own work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/output.h"
#include "exam/lock.h"
#include "exam/system.h"

namespace {

class NullSystem : public exam::System {
 public:
  exam::Call<exam::WindowHandle> FindWindowByClass(std::string_view) override { return {}; }
  exam::Call<exam::WindowHandle> FindNextWindowByClass(exam::WindowHandle, std::string_view) override { return {}; }
  exam::Call<int> ShowWindowAsyncCmd(exam::WindowHandle, int) override { return {}; }
  exam::Call<int> ShowWindowCmd(exam::WindowHandle, int) override { return {}; }
  exam::HookHandle SetHook(int, std::uint32_t) override { return 0; }
  std::intptr_t CallNextHook(exam::HookHandle, int, std::uintptr_t, std::intptr_t) override { return 0; }
  bool Unhook(exam::HookHandle) override { return true; }
  void EnsureMessageQueue() override {}
  WaitResult WaitMessage(std::chrono::milliseconds) override { return WaitResult::Timeout; }
  std::uint32_t CurrentThreadId() override { return 1; }
  bool PostQuit(std::uint32_t) override { return true; }
  bool PostWake(std::uint32_t) override { return true; }
  std::string ErrorText(std::uint32_t) override { return {}; }
  std::string TempDir() override { return {}; }
  std::uint32_t QueryEntry(const std::string&) override { return 0; }
  bool RunLater(std::chrono::milliseconds, std::function<void()>) override {
    ++scheduled;
    return true;
  }
  long scheduled = 0;
};

NullSystem& TheSystem() {
  static NullSystem sys;
  return sys;
}

void Run(benchmark::State& state, std::uint32_t vk, std::uint32_t flags, std::uintptr_t message) {
  // Console lines go nowhere: the writer thread still takes them.
  base::SetSinkForTest([](base::Stream, std::string_view) {});
  // A count never reached, so the gesture case counts without unlocking.
  auto lock = std::make_unique<exam::Lock>(TheSystem(), exam::Gesture{exam::kVK_F12, exam::kFL_KEYUP, 1 << 30});
  exam::KbdLLHookStruct event{vk, 0, flags, 0, 0};
  std::uint64_t events = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lock->HookEvent(0, message, reinterpret_cast<std::intptr_t>(&event)));
    // Drained now and then, so the queue stays short as it does on a desktop.
    // (Counted here: the state's own count is not updated inside the loop.)
    if ((++events & 1023) == 0) {
      state.PauseTiming();
      base::FlushOutput();
      lock = std::make_unique<exam::Lock>(TheSystem(), exam::Gesture{exam::kVK_F12, exam::kFL_KEYUP, 1 << 30});
      state.ResumeTiming();
    }
  }
  base::FlushOutput();
}

void BM_PassedKey(benchmark::State& s) { Run(s, 'A', 0, exam::kWM_KEYDOWN); }
void BM_SwallowedKey(benchmark::State& s) { Run(s, exam::kVK_LWIN, 1, exam::kWM_KEYDOWN); }
void BM_GestureEvent(benchmark::State& s) { Run(s, exam::kVK_F12, exam::kFL_KEYUP, exam::kWM_KEYUP); }

BENCHMARK(BM_PassedKey);
BENCHMARK(BM_SwallowedKey);
BENCHMARK(BM_GestureEvent);

}  // namespace

BENCHMARK_MAIN();
