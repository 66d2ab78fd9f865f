#include "exam/lock.h"

#include <algorithm>
#include <utility>

#include "base/output.h"

namespace exam {

namespace {

// The thread's own part of the lock: the Lock whose BanWinKey it is in, and
// the hook it installed there and serves while it waits. Windows runs a
// low-level hook procedure on the thread that installed the hook, so the
// procedure finds both here.
struct Served {
  Lock* lock = nullptr;
  HookHandle hook = 0;
};
thread_local Served t_served;

bool IsKeyMessage(std::uintptr_t wParam) {
  return wParam == kWM_KEYDOWN || wParam == kWM_KEYUP || wParam == kWM_SYSKEYDOWN || wParam == kWM_SYSKEYUP;
}

constexpr const char* kAnswerFailedLine = "hook health answer failed";

void ShowTaskBarAfterUnlock(System* system) {
  if (auto err = ShowTaskBarsAfterLock(*system)) base::LogLine("show taskbar err", *err);
}

}  // namespace

const char* SwallowLine(std::uint32_t vkCode, std::uint32_t flags) {
  if (vkCode == kVK_F12 && flags == kFL_KEYUP) return "按下了F12";
  if (vkCode == kVK_LALT || vkCode == kVK_RALT) return "按下了左右ALT";
  if (vkCode == kVK_LWIN || vkCode == kVK_RWIN) return "按下了左右WIN";
  if (vkCode == kVK_ESC && (flags == 0 || flags == kFL_KEYUP)) return "按下了ESC";
  return nullptr;
}

Lock::Lock(System& system, Gesture gesture) : system_(system), gesture_(gesture) {}

void Lock::Enter() {
  {
    std::lock_guard lock(waitersMu_);
    ++entering_;
  }
  // The primary taskbar and every secondary one; while the enter waits, a
  // taskbar window that appears (explorer restarted) is hidden too.
  if (auto err = taskbars_.HideForLock(system_)) base::LogLine("hide taskbar err", *err);
  // Waits on this thread until exit or the unlock gesture posts it a quit
  // message.
  Wait(true);
}

void Lock::Exit() {
  taskbars_.End();
  if (auto err = ShowTaskBarsAfterLock(system_)) base::LogLine("show taskbar err", *err);
  ReleaseAll();
}

bool Lock::Locked() { return taskbars_.On(); }

std::optional<std::string> Lock::ClientTaskBar(std::string_view act) { return taskbars_.ClientTaskBar(system_, act); }

void Lock::EndTaskBarWatch() { taskbars_.End(); }

void Lock::BanWinKey() { Wait(false); }

// Called with waitersMu_ held, after every change of waiters_.
void Lock::RecountLocked() {
  HookHandle newest = 0;
  for (const Waiter& w : waiters_)
    if (w.hook != 0) newest = w.hook;
  countingHook_.store(newest);
}

// The hook this thread keeps installed, as ReleaseAll has not yet taken it.
std::optional<HookHandle> Lock::RegisteredHook(std::uint32_t tid) {
  std::lock_guard lock(waitersMu_);
  for (const Waiter& w : waiters_)
    if (w.threadId == tid) return w.hook;
  return std::nullopt;
}

// One renewal on the waiting thread: a fresh hook is installed first and the
// old one removed after it, so the desktop is never without one. Removing
// the old hook fails when Windows has already removed it: then the lock was
// open until now, and that is logged.
void Lock::RenewHook(std::uint32_t tid) {
  const std::optional<HookHandle> old = RegisteredHook(tid);
  // Released (the quit message is on its way), or the installation at enter
  // failed: nothing to keep up.
  if (!old || *old == 0) return;
  const HookHandle fresh = system_.SetHook(kWH_KEYBOARD_LL, 0);
  if (fresh == 0) return;  // the old one stays; the next period tries again
  bool registered = false;
  {
    std::lock_guard lock(waitersMu_);
    for (Waiter& w : waiters_) {
      if (w.threadId == tid) {
        w.hook = fresh;
        w.renewed = std::chrono::steady_clock::now();
        registered = true;
        RecountLocked();
        break;
      }
    }
  }
  if (!registered) {
    // ReleaseAll took this thread's entry meanwhile and removed the old hook;
    // the fresh one is this thread's to remove.
    system_.Unhook(fresh);
    return;
  }
  t_served.hook = fresh;
  HookHandle expected = *old;
  keyboardHook_.compare_exchange_strong(expected, fresh);
  if (!system_.Unhook(*old)) base::LogLine(kHookLostLine);
}

// Runs the health questions put to this thread, with its hook's health.
void Lock::RunAnswers(std::uint32_t tid) {
  std::vector<Answer> asks;
  HookHealth health{};
  {
    std::lock_guard lock(waitersMu_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [tid](const Waiter& w) { return w.threadId == tid; });
    if (it == waiters_.end() || it->asks.empty()) return;
    asks.swap(it->asks);
    health.installed = it->hook != 0;
    health.sinceRenewal =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - it->renewed);
  }
  for (Answer& answer : asks) {
    try {
      answer(health);
    } catch (...) {
      // The asker's fault, not the lock's: the thread goes back to serving
      // its hook, and the asker hears nothing, as from a stuck thread.
      base::LogLine(kAnswerFailedLine);
    }
  }
}

void Lock::ReleaseAll() {
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(waitersMu_);
    waiters.swap(waiters_);
    RecountLocked();
  }
  for (const Waiter& w : waiters)
    if (w.hook != 0) system_.Unhook(w.hook);  // outcome ignored
  for (const Waiter& w : waiters) system_.PostQuit(w.threadId);
  // The answers the released threads had not run yet go with their entries.
}

void Lock::Wait(bool entering) {
  system_.EnsureMessageQueue();
  const std::uint32_t tid = system_.CurrentThreadId();
  const HookHandle hook = system_.SetHook(kWH_KEYBOARD_LL, 0);
  t_served = {this, hook};
  {
    std::lock_guard lock(waitersMu_);
    waiters_.push_back({tid, hook, std::chrono::steady_clock::now(), {}});
    if (entering) --entering_;
    RecountLocked();
  }
  keyboardHook_.store(hook);
  base::ConsoleLine("xxxx");

  // The wait ends on the quit message of ReleaseAll, which takes this
  // thread's entry before posting it; a quit message nobody of ours posted
  // (the entry still there) and any other message are ignored. The hook is
  // renewed whenever a period has passed, also while keys keep arriving, and
  // the health questions are answered after every wake.
  using Clock = std::chrono::steady_clock;
  auto due = Clock::now() + kHookRenewPeriod;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    const System::WaitResult r = system_.WaitMessage(std::max(left, std::chrono::milliseconds(0)));
    if (r == System::WaitResult::Failed) break;
    if (r == System::WaitResult::Quit && !RegisteredHook(tid)) break;
    if (r == System::WaitResult::Timeout || Clock::now() >= due) {
      RenewHook(tid);
      taskbars_.Look(system_);
      due = Clock::now() + kHookRenewPeriod;
    }
    RunAnswers(tid);
  }

  // Normally ReleaseAll has taken this thread's entry. If the wait failed,
  // the hook goes now: once this thread stops waiting nothing could serve it,
  // and every keyboard event of the desktop would stall on it. Either way,
  // when no other thread holds the lock or is entering it, the desktop is no
  // longer locked (exit and the gesture have ended the watch already).
  HookHandle leftover = 0;
  std::vector<Answer> dropped;
  {
    std::lock_guard lock(waitersMu_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->threadId == tid) {
        leftover = it->hook;
        dropped.swap(it->asks);
        waiters_.erase(it);
        RecountLocked();
        break;
      }
    }
    if (waiters_.empty() && entering_ == 0) taskbars_.End();
  }
  if (leftover != 0) system_.Unhook(leftover);
  t_served = {};
}

// Runs inside the hook procedure. Removing the hooks and posting the quit
// messages never wait; ShowWindow on the taskbar does (it waits for
// explorer's thread, and every key of the desktop would wait with it), so it
// runs on a detached task of its own.
void Lock::UnlockFromHook() {
  taskbars_.End();
  ReleaseAll();
  system_.RunLater(std::chrono::milliseconds(0), [sys = &system_] { ShowTaskBarAfterUnlock(sys); });
}

std::intptr_t Lock::HookEvent(int nCode, std::uintptr_t wParam, std::intptr_t lParam) noexcept {
  if (nCode == 0 && IsKeyMessage(wParam)) {
    const auto* kbdstruct = reinterpret_cast<const KbdLLHookStruct*>(lParam);
    const std::uint32_t vk = kbdstruct->vkCode;
    const std::uint32_t flags = kbdstruct->flags;

    bool fEatKeystroke = false;
    if (const char* line = SwallowLine(vk, flags)) {
      fEatKeystroke = true;
      base::ConsoleLine(line);
    }

    if (vk == gesture_.vk && flags == gesture_.flags && t_served.hook == countingHook_.load()) {
      const std::int32_t before = shortcut_->fetch_add(1);
      if (before == gesture_.count - 1) UnlockFromHook();
      // Without a thread for it, this event's reset is lost.
      system_.RunLater(kGestureResetDelay, [counter = shortcut_] { counter->store(0); });
    }

    if (fEatKeystroke) return 1;
  }

  return system_.CallNextHook(keyboardHook_.load(), nCode, wParam, lParam);
}

bool Lock::AskHookThread(std::function<void(const HookHealth&)> answer) {
  if (!answer) return false;
  std::uint32_t tid = 0;
  {
    std::lock_guard lock(waitersMu_);
    if (waiters_.empty()) return false;
    waiters_.back().asks.push_back(std::move(answer));
    tid = waiters_.back().threadId;
  }
  // Not posted: the question waits for the thread's next renewal.
  system_.PostWake(tid);
  return true;
}

std::intptr_t HookProcedure(int nCode, std::uintptr_t wParam, std::intptr_t lParam) noexcept {
  Lock* lock = t_served.lock;
  if (lock == nullptr) return 0;
  return lock->HookEvent(nCode, wParam, lParam);
}

}  // namespace exam
