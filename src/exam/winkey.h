#pragma once
// The taskbar operation and the low-level keyboard hook of exam mode.
//
// The Windows constants keep their values here under k-names, since this
// header is also read next to <windows.h>, whose macros carry the plain names.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exam/system.h"

namespace exam {

inline constexpr int kSW_HIDE = 0;
inline constexpr int kSW_SHOW = 5;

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

// The window classes of the taskbars: the primary one (the only one GET
// /exam/taskbar touches) and one per further monitor.
inline constexpr const char* kTrayClass = "Shell_TrayWnd";
inline constexpr const char* kSecondaryTrayClass = "Shell_SecondaryTrayWnd";
// The log line, with the window's class, of a taskbar window that appeared
// while the desktop was locked (explorer restarted) and was hidden.
inline constexpr const char* kNewTaskbarLine = "new taskbar window hidden:";

// What the lock knows of the taskbar windows. Enter hides them all and
// starts watching; every waiting enter looks once per kHookRenewPeriod for
// taskbar windows it has not seen (a restarted explorer makes new ones,
// shown) and hides them; exit and the unlock gesture stop the watch. The
// lock is held only to read and change these members and to hand a hide
// to the window's thread (ShowWindowAsync, which does not wait).
struct TaskbarWatch {
  std::mutex mu;
  bool locked = false;
  // The primary taskbar the lock or the client last acted on.
  WindowHandle primary = 0;
  // The secondary taskbars the watch has seen while locked.
  std::vector<WindowHandle> secondaries;
};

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

// The state the hook procedure works on. Windows calls the procedure with no
// context of ours, so what it needs lives here, in global state: set once at
// start (exam::SetupProcess), then shared by the hook procedure, BanWinKey and
// ReleaseAll. (The program has other process-wide state besides: the output
// writer, the HTTP mode, the library handles; docs/ARCHITECTURE.md lists it.)
struct HookState {
  // The System the hook procedure uses.
  std::atomic<System*> system{nullptr};
  // The unlock gesture it tests (read on every event; set before any hook exists).
  Gesture gesture{};
  // The handle of the hook installed last; nothing sets it back to 0.
  std::atomic<HookHandle> keyboardHook{0};
  // The gesture events counted since the last reset.
  std::atomic<std::int32_t> shortcut{0};

  // Every thread that waits in BanWinKey, with the hook it currently keeps
  // installed (0 when the installation failed) until ReleaseAll removes it. The lock is held
  // only while the list is read or changed, never across a system call.
  struct Waiter {
    std::uint32_t threadId;
    HookHandle hook;
  };
  std::mutex waitersMu;
  std::vector<Waiter> waiters;
  // The newest hook still installed: only it counts gesture events, so an
  // event that passes through several of this service's hooks is counted
  // once, and the gesture still works when the hook installed last is gone
  // or was never installed while an earlier one still swallows keys.
  std::atomic<HookHandle> countingHook{0};

  // The taskbar windows while locked.
  TaskbarWatch taskbars;
};
HookState& TheHookState();

// The swallow rules for one event that reached them: its console line, or
// nullptr when the event passes.
const char* SwallowLine(std::uint32_t vkCode, std::uint32_t flags);

// Hide or show the taskbar ("hide", "show"; anything else only looks it up).
// Returns the error text of ShowWindow when its last-error code is non-zero,
// else no error.
std::optional<std::string> HandleTaskBar(System& system, std::string_view act);

// GET /exam/taskbar: HandleTaskBar on the primary taskbar, remembering the
// window (the endpoint refuses "show" while locked, so the watch hides every
// new taskbar of a lock).
std::optional<std::string> ClientTaskBar(System& system, std::string_view act);
// Enter: hides the primary taskbar (its error returned, as HandleTaskBar's)
// and every secondary one (a failure logged as "hide taskbar err"), and
// starts the watch.
std::optional<std::string> HideTaskBarsForLock(System& system);
// Stops the watch; nothing is shown. Exit and the unlock gesture call it
// before they show the taskbars, so no look of the watch hides one after.
void EndTaskBarWatch();
// Exit and the unlock gesture: shows the primary taskbar (its error returned)
// and every secondary one (a failure logged as "show taskbar err").
std::optional<std::string> ShowTaskBarsAfterLock(System& system);
// One look of the watch (no effect unless locked): a primary or secondary
// taskbar window not seen before is hidden, with the log line kNewTaskbarLine.
void WatchTaskBars(System& system);

// Installs the hook on the calling thread and waits there until ReleaseAll
// posts the thread its quit message, replacing the hook every
// kHookRenewPeriod (new hook first, then the old one removed).
void BanWinKey(System& system);

// The hook procedure; the Windows adapter's LowLevelKeyboardProc forwards here.
// No slow work: an ordinary event costs at most one queued console line (under
// the output queue's short lock); a counted gesture event starts the detached
// thread of its counter's reset; the unlocking event removes the hooks, posts
// the quit messages and leaves showing the taskbar to a detached task.
std::intptr_t HookProcedure(int nCode, std::uintptr_t wParam, std::intptr_t lParam) noexcept;

// Removes every hook that is still installed and posts WM_QUIT to every thread
// waiting in BanWinKey. Used by exit and by the unlock gesture.
void ReleaseAll(System& system);

}  // namespace exam
