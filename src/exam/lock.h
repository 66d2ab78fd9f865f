#pragma once
// The exam lock of one desktop: the low-level keyboard hook, the unlock
// gesture, the threads that wait while locked, and the taskbar watch.
//
// The Windows constants keep their values here under k-names, since this
// header is also read next to <windows.h>, whose macros carry the plain names.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exam/system.h"
#include "exam/taskbar.h"

namespace exam {

inline constexpr int kWH_KEYBOARD_LL = 13;
inline constexpr std::uintptr_t kWM_KEYDOWN = 256;
inline constexpr std::uintptr_t kWM_KEYUP = 257;
inline constexpr std::uintptr_t kWM_SYSKEYDOWN = 260;
inline constexpr std::uintptr_t kWM_SYSKEYUP = 261;
inline constexpr std::uint32_t kVK_F12 = 123;
inline constexpr std::uint32_t kVK_LALT = 164;
inline constexpr std::uint32_t kVK_RALT = 165;
inline constexpr std::uint32_t kVK_LWIN = 91;
inline constexpr std::uint32_t kVK_RWIN = 92;
inline constexpr std::uint32_t kVK_ESC = 27;
inline constexpr std::uint32_t kFL_KEYUP = 128;

// The counter reset delay of the unlock gesture.
inline constexpr std::chrono::milliseconds kGestureResetDelay{3000};

// How often a waiting enter replaces its hook with a fresh one. Windows
// removes a low-level hook whose procedure once took too long, without a
// word; the replacement puts it back within this period.
inline constexpr std::chrono::milliseconds kHookRenewPeriod{1000};
// The log line of a replacement that found its predecessor already removed.
inline constexpr const char* kHookLostLine = "keyboard hook lost, installed again";

// Same layout as the system's KBDLLHOOKSTRUCT (the Windows adapter checks it).
struct KbdLLHookStruct {
  std::uint32_t vkCode;
  std::uint32_t scanCode;
  std::uint32_t flags;
  std::uint32_t time;
  std::uintptr_t dwExtraInfo;
};

// The unlock gesture: `count` events whose VkCode is `vk` and whose Flags are
// exactly `flags`, within 3 seconds.
struct Gesture {
  std::uint32_t vk;
  std::uint32_t flags;
  std::int32_t count;
};

// The health of the hook that the newest waiting thread serves: whether that
// thread holds a hook now (false when the last installation or renewal failed
// and it holds none), and the time since that hook was installed or last
// renewed (since the enter, when it never held one).
struct HookHealth {
  bool installed;
  std::chrono::milliseconds sinceRenewal;
};

// The swallow rules for one event that reached them: its console line, or
// nullptr when the event passes.
const char* SwallowLine(std::uint32_t vkCode, std::uint32_t flags);

// One desktop's exam lock. Every thread in Enter (or BanWinKey) keeps a hook
// installed and serves it in its message wait; exit and the unlock gesture
// release them all. "Locked" is the taskbar watch being on: from the taskbars'
// hiding at enter until exit, the gesture, or the end of the wait of the last
// thread that held the lock.
//
// Windows calls a low-level hook procedure with no context of ours, on the
// thread that installed the hook, inside that thread's message wait. So the
// procedure finds its Lock through the thread: each waiting thread registers
// its Lock (and the hook it serves) for itself while it waits, and
// HookProcedure reads that one pointer. The Lock must outlive every thread in
// its Enter or BanWinKey; the detached tasks it starts use only the System and
// the gesture counter, which they share, so they may outlive it.
class Lock {
 public:
  Lock(System& system, Gesture gesture);
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Enter: hides the primary taskbar and every secondary one (a failure
  // logged as "hide taskbar err"), starts the watch, then BanWinKey: returns
  // when the lock ends for this thread.
  void Enter();
  // Exit: stops the watch, shows the taskbars (a failure logged as "show
  // taskbar err") and releases every waiting thread.
  void Exit();
  // Whether the desktop is locked now.
  bool Locked();
  // GET /exam/taskbar on the primary taskbar; the watch remembers the window.
  std::optional<std::string> ClientTaskBar(std::string_view act);
  // Stops the taskbar watch; nothing is shown (see TaskbarWatch::End).
  void EndTaskBarWatch();

  // Installs the hook on the calling thread and waits there until ReleaseAll
  // posts the thread its quit message (or the wait fails), replacing the hook
  // every kHookRenewPeriod (new hook first, then the old one removed) and
  // looking at the taskbars each time. When the wait ends and no other thread
  // holds the lock or is entering it, the desktop is no longer locked.
  void BanWinKey();
  // Removes every hook that is still installed and posts WM_QUIT to every
  // thread waiting in BanWinKey. Used by exit and by the unlock gesture.
  void ReleaseAll();

  // The hook procedure's work, on a thread that serves one of this lock's
  // hooks. No slow work: an ordinary event costs at most one queued console
  // line (under the output queue's short lock); a counted gesture event starts
  // the detached thread of its counter's reset; the unlocking event removes
  // the hooks, posts the quit messages and leaves showing the taskbar to a
  // detached task.
  std::intptr_t HookEvent(int nCode, std::uintptr_t wParam, std::intptr_t lParam) noexcept;

  // Runs `answer` on the thread that serves the newest hook, with that hook's
  // health, as soon as the thread wakes: the thread is posted a wake-up now,
  // and a thread whose wake-up could not be posted answers at its next
  // renewal. False (and `answer` not kept) when no thread holds the lock.
  // Answers still queued when the thread leaves its wait are dropped, never
  // run after the lock ended. An answer runs inside the hook's thread, so it
  // must be quick; one that throws is dropped.
  bool AskHookThread(std::function<void(const HookHealth&)> answer);

  // What the hook procedure works with, for tests and diagnostics: the hook
  // installed last (never set back to 0; CallNextHookEx gets it), the hook
  // that counts gesture events, and the gesture events counted since the
  // last reset.
  HookHandle InstalledLast() const { return keyboardHook_.load(); }
  HookHandle CountingHook() const { return countingHook_.load(); }
  std::int32_t GestureCount() const { return shortcut_->load(); }

 private:
  using Answer = std::function<void(const HookHealth&)>;
  // A thread waiting in BanWinKey, with the hook it currently keeps installed
  // (0 when the installation failed) until ReleaseAll removes it, when that
  // hook was installed or last renewed, and the health questions it has yet
  // to answer.
  struct Waiter {
    std::uint32_t threadId;
    HookHandle hook;
    std::chrono::steady_clock::time_point renewed;
    std::vector<Answer> asks;
  };

  void Wait(bool entering);
  void RecountLocked();
  std::optional<HookHandle> RegisteredHook(std::uint32_t tid);
  void RenewHook(std::uint32_t tid);
  void RunAnswers(std::uint32_t tid);
  void UnlockFromHook();

  System& system_;
  // The unlock gesture (read on every event).
  const Gesture gesture_;
  // The handle of the hook installed last; nothing sets it back to 0.
  std::atomic<HookHandle> keyboardHook_{0};
  // The gesture events counted since the last reset; shared with the
  // detached reset tasks, which may outlive the lock.
  std::shared_ptr<std::atomic<std::int32_t>> shortcut_ = std::make_shared<std::atomic<std::int32_t>>(0);

  // waitersMu_ is held only while the members below it are read or changed,
  // never across a system call (the watch's own mutex may be taken inside it).
  std::mutex waitersMu_;
  std::vector<Waiter> waiters_;
  // Enters that have started hiding the taskbars and have no entry in waiters_ yet.
  int entering_ = 0;
  // The newest hook still installed: only it counts gesture events, so an
  // event that passes through several of this lock's hooks is counted once,
  // and the gesture still works when the hook installed last is gone or was
  // never installed while an earlier one still swallows keys. Set under
  // waitersMu_.
  std::atomic<HookHandle> countingHook_{0};

  TaskbarWatch taskbars_;
};

// The hook procedure; the Windows adapter's LowLevelKeyboardProc forwards
// here. It passes the event to the Lock whose wait the calling thread is in;
// on a thread in no lock's wait it returns 0.
std::intptr_t HookProcedure(int nCode, std::uintptr_t wParam, std::intptr_t lParam) noexcept;

}  // namespace exam
