#include "exam/winkey.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/output.h"

namespace exam {

bool System::RunLater(std::chrono::milliseconds delay, std::function<void()> task) {
  try {
    std::thread([delay, task = std::move(task)] {
      std::this_thread::sleep_for(delay);
      task();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;  // no thread to be had
  }
}

HookState& TheHookState() {
  static HookState state;
  return state;
}

namespace {

using Waiter = HookState::Waiter;

// The hook this thread installed in BanWinKey and serves while it waits (the
// thread's own part of the hook state).
thread_local HookHandle t_ownHook = 0;

// Called with waitersMu held, after every change of waiters.
void RecountLocked(HookState& hs) {
  HookHandle newest = 0;
  for (const Waiter& w : hs.waiters)
    if (w.hook != 0) newest = w.hook;
  hs.countingHook.store(newest);
}

// The error of a call: the entry point that could not be had, else the
// last-error code's text when it is not 0.
template <class T>
std::optional<std::string> ErrorOf(System& system, const Call<T>& call) {
  if (!call.loadError.empty()) return call.loadError;
  if (call.lastError != 0) return system.ErrorText(call.lastError);
  return std::nullopt;
}

// Thin wrappers over the System's window calls.
WindowHandle findTheWindow(System& system, std::string_view lpClassName) {
  return system.FindWindowByClass(lpClassName).value;
}

HookHandle SetWindowsHookEx(System& system, int idHook, std::uint32_t dwThreadId) {
  return system.SetHook(idHook, dwThreadId);
}

std::intptr_t CallNextHookEx(System& system, HookHandle hhk, int nCode, std::uintptr_t wParam, std::intptr_t lParam) {
  return system.CallNextHook(hhk, nCode, wParam, lParam);
}

bool UnhookWindowsHookEx(System& system, HookHandle hhk) { return system.Unhook(hhk); }

bool IsKeyMessage(std::uintptr_t wParam) {
  return wParam == kWM_KEYDOWN || wParam == kWM_KEYUP || wParam == kWM_SYSKEYDOWN || wParam == kWM_SYSKEYUP;
}

void ResetShortcut() { TheHookState().shortcut.store(0); }

void ShowTaskBarAfterUnlock(System* system) {
  if (auto err = ShowTaskBarsAfterLock(*system)) base::LogLine("show taskbar err", *err);
}

// Every top-level window of a class, in the system's order. The bound keeps
// a window list that changes while it is walked from looping.
std::vector<WindowHandle> AllWindowsOfClass(System& system, std::string_view className) {
  std::vector<WindowHandle> found;
  WindowHandle after = 0;
  for (int i = 0; i < 64; ++i) {
    after = system.FindNextWindowByClass(after, className).value;
    if (after == 0) break;
    found.push_back(after);
  }
  return found;
}

// ShowWindow on each secondary taskbar; a non-zero last-error code is logged
// with the line of its command.
void ShowSecondaryTaskBars(System& system, int cmd) {
  for (WindowHandle hwnd : AllWindowsOfClass(system, kSecondaryTrayClass)) {
    if (auto err = ErrorOf(system, system.ShowWindowCmd(hwnd, cmd)))
      base::LogLine(cmd == kSW_HIDE ? "hide taskbar err" : "show taskbar err", *err);
  }
}

// HandleTaskBar, also giving the window it looked up.
std::optional<std::string> TaskBarCommand(System& system, std::string_view act, WindowHandle& hwnd) {
  const Call<WindowHandle> found = system.FindWindowByClass(kTrayClass);  // on every call, never tested
  hwnd = found.value;
  if (!found.loadError.empty()) return found.loadError;
  int cmd;
  if (act == "hide") cmd = kSW_HIDE;
  else if (act == "show") cmd = kSW_SHOW;
  else return std::nullopt;
  return ErrorOf(system, system.ShowWindowCmd(hwnd, cmd));  // its value (visible before?) is no error
}

// Hides a window the watch found new, without waiting for explorer: this
// runs on a thread that serves the keyboard hook. Called with the watch's
// lock held, so a stop of the watch cannot come between the decision and the
// hide.
void HideNewTaskBar(System& system, WindowHandle hwnd, const char* className) {
  if (auto err = ErrorOf(system, system.ShowWindowAsyncCmd(hwnd, kSW_HIDE))) base::LogLine("hide taskbar err", *err);
  else base::LogLine(kNewTaskbarLine, className);
}

// Runs inside the hook procedure. Removing the hooks and posting the quit
// messages never wait; ShowWindow on the taskbar does (it waits for
// explorer's thread, and every key of the desktop would wait with it), so it
// runs on a detached task of its own.
void Unlock(System& system) {
  EndTaskBarWatch();
  ReleaseAll(system);
  system.RunLater(std::chrono::milliseconds(0), [sys = &system] { ShowTaskBarAfterUnlock(sys); });
}

// The hook this thread keeps installed, as ReleaseAll has not yet taken it.
std::optional<HookHandle> RegisteredHook(HookState& hs, std::uint32_t tid) {
  std::lock_guard lock(hs.waitersMu);
  for (const Waiter& w : hs.waiters)
    if (w.threadId == tid) return w.hook;
  return std::nullopt;
}

// One renewal on the waiting thread: a fresh hook is installed first and the
// old one removed after it, so the desktop is never without one. Removing
// the old hook fails when Windows has already removed it: then the lock was
// open until now, and that is logged.
void RenewHook(System& system, std::uint32_t tid) {
  HookState& hs = TheHookState();
  const std::optional<HookHandle> old = RegisteredHook(hs, tid);
  // Released (the quit message is on its way), or the installation at enter
  // failed: nothing to keep up.
  if (!old || *old == 0) return;
  const HookHandle fresh = SetWindowsHookEx(system, kWH_KEYBOARD_LL, 0);
  if (fresh == 0) return;  // the old one stays; the next period tries again
  bool registered = false;
  {
    std::lock_guard lock(hs.waitersMu);
    for (Waiter& w : hs.waiters) {
      if (w.threadId == tid) {
        w.hook = fresh;
        registered = true;
        RecountLocked(hs);
        break;
      }
    }
  }
  if (!registered) {
    // ReleaseAll took this thread's entry meanwhile and removed the old hook;
    // the fresh one is this thread's to remove.
    UnhookWindowsHookEx(system, fresh);
    return;
  }
  t_ownHook = fresh;
  HookHandle expected = *old;
  hs.keyboardHook.compare_exchange_strong(expected, fresh);
  if (!UnhookWindowsHookEx(system, *old)) base::LogLine(kHookLostLine);
}

}  // namespace

const char* SwallowLine(std::uint32_t vkCode, std::uint32_t flags) {
  if (vkCode == kVK_F12 && flags == kFL_KEYUP) return "按下了F12";
  if (vkCode == kVK_LALT || vkCode == kVK_RALT) return "按下了左右ALT";
  if (vkCode == kVK_LWIN || vkCode == kVK_RWIN) return "按下了左右WIN";
  if (vkCode == kVK_ESC && (flags == 0 || flags == kFL_KEYUP)) return "按下了ESC";
  return nullptr;
}

std::optional<std::string> HandleTaskBar(System& system, std::string_view act) {
  WindowHandle hwnd = 0;
  return TaskBarCommand(system, act, hwnd);
}

std::optional<std::string> ClientTaskBar(System& system, std::string_view act) {
  WindowHandle hwnd = 0;
  std::optional<std::string> err = TaskBarCommand(system, act, hwnd);
  if (act == "hide" || act == "show") {
    TaskbarWatch& w = TheHookState().taskbars;
    std::lock_guard lock(w.mu);
    w.primary = hwnd;
  }
  return err;
}

std::optional<std::string> HideTaskBarsForLock(System& system) {
  WindowHandle hwnd = 0;
  std::optional<std::string> err = TaskBarCommand(system, "hide", hwnd);
  ShowSecondaryTaskBars(system, kSW_HIDE);
  // What exists now is known; only windows made later count as new.
  std::vector<WindowHandle> secondaries = AllWindowsOfClass(system, kSecondaryTrayClass);
  TaskbarWatch& w = TheHookState().taskbars;
  std::lock_guard lock(w.mu);
  w.locked = true;
  w.primary = hwnd;
  w.secondaries = std::move(secondaries);
  return err;
}

void EndTaskBarWatch() {
  TaskbarWatch& w = TheHookState().taskbars;
  std::lock_guard lock(w.mu);
  w.locked = false;
}

std::optional<std::string> ShowTaskBarsAfterLock(System& system) {
  std::optional<std::string> err = HandleTaskBar(system, "show");
  ShowSecondaryTaskBars(system, kSW_SHOW);
  return err;
}

void WatchTaskBars(System& system) {
  TaskbarWatch& w = TheHookState().taskbars;
  {
    std::lock_guard lock(w.mu);
    if (!w.locked) return;
  }
  // Looked up without the lock: the lookups wait for the window list.
  const WindowHandle primary = findTheWindow(system, kTrayClass);
  const std::vector<WindowHandle> secondaries = AllWindowsOfClass(system, kSecondaryTrayClass);
  std::lock_guard lock(w.mu);
  if (!w.locked) return;
  // No window (explorer is down) changes nothing: its next window is new.
  if (primary != 0 && primary != w.primary) {
    w.primary = primary;
    HideNewTaskBar(system, primary, kTrayClass);
  }
  for (WindowHandle hwnd : secondaries)
    if (std::find(w.secondaries.begin(), w.secondaries.end(), hwnd) == w.secondaries.end())
      HideNewTaskBar(system, hwnd, kSecondaryTrayClass);
  w.secondaries = secondaries;
}

void ReleaseAll(System& system) {
  HookState& hs = TheHookState();
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(hs.waitersMu);
    waiters.swap(hs.waiters);
    RecountLocked(hs);
  }
  for (const Waiter& w : waiters)
    if (w.hook != 0) UnhookWindowsHookEx(system, w.hook);  // outcome ignored
  for (const Waiter& w : waiters) system.PostQuit(w.threadId);
}

void BanWinKey(System& system) {
  HookState& hs = TheHookState();
  system.EnsureMessageQueue();
  const std::uint32_t tid = system.CurrentThreadId();
  const HookHandle hook = SetWindowsHookEx(system, kWH_KEYBOARD_LL, 0);
  t_ownHook = hook;
  {
    std::lock_guard lock(hs.waitersMu);
    hs.waiters.push_back({tid, hook});
    RecountLocked(hs);
  }
  hs.keyboardHook.store(hook);
  base::ConsoleLine("xxxx");

  // The wait ends on the quit message of ReleaseAll, which takes this
  // thread's entry before posting it; a quit message nobody of ours posted
  // (the entry still there) and any other message are ignored. The hook is
  // renewed whenever a period has passed, also while keys keep arriving.
  using Clock = std::chrono::steady_clock;
  auto due = Clock::now() + kHookRenewPeriod;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    const System::WaitResult r = system.WaitMessage(std::max(left, std::chrono::milliseconds(0)));
    if (r == System::WaitResult::Failed) break;
    if (r == System::WaitResult::Quit && !RegisteredHook(hs, tid)) break;
    if (r == System::WaitResult::Timeout || Clock::now() >= due) {
      RenewHook(system, tid);
      WatchTaskBars(system);
      due = Clock::now() + kHookRenewPeriod;
    }
  }

  // Normally ReleaseAll has taken this thread's entry. If the wait failed,
  // the hook goes now: once this thread stops waiting nothing could serve it,
  // and every keyboard event of the desktop would stall on it.
  HookHandle leftover = 0;
  {
    std::lock_guard lock(hs.waitersMu);
    for (auto it = hs.waiters.begin(); it != hs.waiters.end(); ++it) {
      if (it->threadId == tid) {
        leftover = it->hook;
        hs.waiters.erase(it);
        RecountLocked(hs);
        break;
      }
    }
  }
  if (leftover != 0) UnhookWindowsHookEx(system, leftover);
  t_ownHook = 0;
}

std::intptr_t HookProcedure(int nCode, std::uintptr_t wParam, std::intptr_t lParam) noexcept {
  HookState& hs = TheHookState();
  System* system = hs.system.load();
  if (system == nullptr) return 0;

  if (nCode == 0 && IsKeyMessage(wParam)) {
    const auto* kbdstruct = reinterpret_cast<const KbdLLHookStruct*>(lParam);
    const std::uint32_t vk = kbdstruct->vkCode;
    const std::uint32_t flags = kbdstruct->flags;

    bool fEatKeystroke = false;
    if (const char* line = SwallowLine(vk, flags)) {
      fEatKeystroke = true;
      base::ConsoleLine(line);
    }

    const Gesture g = hs.gesture;
    if (vk == g.vk && flags == g.flags && t_ownHook == hs.countingHook.load()) {
      const std::int32_t before = hs.shortcut.fetch_add(1);
      if (before == g.count - 1) Unlock(*system);
      // Without a thread for it, this event's reset is lost.
      system->RunLater(kGestureResetDelay, ResetShortcut);
    }

    if (fEatKeystroke) return 1;
  }

  return CallNextHookEx(*system, hs.keyboardHook.load(), nCode, wParam, lParam);
}

}  // namespace exam
