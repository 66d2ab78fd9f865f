#include "exam/taskbar.h"

#include <algorithm>
#include <utility>

#include "base/output.h"

namespace exam {

namespace {

// The error of a call: the entry point that could not be had, else the
// last-error code's text when it is not 0.
template <class T>
std::optional<std::string> ErrorOf(System& system, const Call<T>& call) {
  if (!call.loadError.empty()) return call.loadError;
  if (call.lastError != 0) return system.ErrorText(call.lastError);
  return std::nullopt;
}

WindowHandle findTheWindow(System& system, std::string_view lpClassName) {
  return system.FindWindowByClass(lpClassName).value;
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
// mutex held, so a stop of the watch cannot come between the decision and
// the hide.
void HideNewTaskBar(System& system, WindowHandle hwnd, const char* className) {
  if (auto err = ErrorOf(system, system.ShowWindowAsyncCmd(hwnd, kSW_HIDE))) base::LogLine("hide taskbar err", *err);
  else base::LogLine(kNewTaskbarLine, className);
}

}  // namespace

std::optional<std::string> HandleTaskBar(System& system, std::string_view act) {
  WindowHandle hwnd = 0;
  return TaskBarCommand(system, act, hwnd);
}

std::optional<std::string> ShowTaskBarsAfterLock(System& system) {
  std::optional<std::string> err = HandleTaskBar(system, "show");
  ShowSecondaryTaskBars(system, kSW_SHOW);
  return err;
}

std::optional<std::string> TaskbarWatch::ClientTaskBar(System& system, std::string_view act) {
  WindowHandle hwnd = 0;
  std::optional<std::string> err = TaskBarCommand(system, act, hwnd);
  if (act == "hide" || act == "show") {
    std::lock_guard lock(mu_);
    primary_ = hwnd;
  }
  return err;
}

std::optional<std::string> TaskbarWatch::HideForLock(System& system) {
  WindowHandle hwnd = 0;
  std::optional<std::string> err = TaskBarCommand(system, "hide", hwnd);
  ShowSecondaryTaskBars(system, kSW_HIDE);
  // What exists now is known; only windows made later count as new.
  std::vector<WindowHandle> secondaries = AllWindowsOfClass(system, kSecondaryTrayClass);
  std::lock_guard lock(mu_);
  on_ = true;
  primary_ = hwnd;
  secondaries_ = std::move(secondaries);
  return err;
}

void TaskbarWatch::End() {
  std::lock_guard lock(mu_);
  on_ = false;
}

bool TaskbarWatch::On() {
  std::lock_guard lock(mu_);
  return on_;
}

void TaskbarWatch::Look(System& system) {
  if (!On()) return;
  // Looked up without the mutex: the lookups wait for the window list.
  const WindowHandle primary = findTheWindow(system, kTrayClass);
  const std::vector<WindowHandle> secondaries = AllWindowsOfClass(system, kSecondaryTrayClass);
  std::lock_guard lock(mu_);
  if (!on_) return;
  // No window (explorer is down) changes nothing: its next window is new.
  if (primary != 0 && primary != primary_) {
    primary_ = primary;
    HideNewTaskBar(system, primary, kTrayClass);
  }
  for (WindowHandle hwnd : secondaries)
    if (std::find(secondaries_.begin(), secondaries_.end(), hwnd) == secondaries_.end())
      HideNewTaskBar(system, hwnd, kSecondaryTrayClass);
  secondaries_ = secondaries;
}

}  // namespace exam
