#pragma once
// The taskbar operations of exam mode, and the watch that keeps the taskbars
// hidden while the desktop is locked.
//
// The Windows constants keep their values here under k-names, since this
// header is also read next to <windows.h>, whose macros carry the plain names.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exam/system.h"

namespace exam {

inline constexpr int kSW_HIDE = 0;
inline constexpr int kSW_SHOW = 5;

// The window classes of the taskbars: the primary one (the only one GET
// /exam/taskbar touches) and one per further monitor.
inline constexpr const char* kTrayClass = "Shell_TrayWnd";
inline constexpr const char* kSecondaryTrayClass = "Shell_SecondaryTrayWnd";
// The log line, with the window's class, of a taskbar window that appeared
// while the desktop was locked (explorer restarted) and was hidden.
inline constexpr const char* kNewTaskbarLine = "new taskbar window hidden:";

// Hide or show the taskbar ("hide", "show"; anything else only looks it up).
// Returns the error text of ShowWindow when its last-error code is non-zero,
// else no error.
std::optional<std::string> HandleTaskBar(System& system, std::string_view act);

// Exit, the unlock gesture and the restore at start: shows the primary
// taskbar (its error returned) and every secondary one (a failure logged as
// "show taskbar err").
std::optional<std::string> ShowTaskBarsAfterLock(System& system);

// What a lock knows of the taskbar windows, and whether the desktop is locked.
// Enter hides them all and starts watching; every waiting enter looks once per
// renewal period for taskbar windows it has not seen (a restarted explorer
// makes new ones, shown) and hides them; exit, the unlock gesture and the end
// of the last enter's wait stop the watch. The mutex is held only to read and
// change the members and to hand a hide to the window's thread
// (ShowWindowAsync, which does not wait).
class TaskbarWatch {
 public:
  // GET /exam/taskbar: HandleTaskBar on the primary taskbar, remembering the
  // window (the endpoint refuses "show" while locked, so the watch hides every
  // new taskbar of a lock).
  std::optional<std::string> ClientTaskBar(System& system, std::string_view act);
  // Enter: hides the primary taskbar (its error returned, as HandleTaskBar's)
  // and every secondary one (a failure logged as "hide taskbar err"), and
  // starts the watch: from now on the desktop counts as locked.
  std::optional<std::string> HideForLock(System& system);
  // Stops the watch (the desktop no longer counts as locked); nothing is
  // shown. Exit and the unlock gesture call it before they show the
  // taskbars, so no look of the watch hides one after.
  void End();
  // Whether the watch is on: the desktop is locked.
  bool On();
  // One look (no effect unless on): a primary or secondary taskbar window not
  // seen before is hidden, with the log line kNewTaskbarLine.
  void Look(System& system);

 private:
  std::mutex mu_;
  bool on_ = false;
  // The primary taskbar the lock or the client last acted on.
  WindowHandle primary_ = 0;
  // The secondary taskbars the watch has seen while on.
  std::vector<WindowHandle> secondaries_;
};

}  // namespace exam
