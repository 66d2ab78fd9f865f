#pragma once
// The operating-system operations the exam subsystem needs. src/win
// implements them for real (every user32 call goes through the program's one
// lazy system-library loader, base::SystemProc); unit tests implement them
// with scripted fakes.
//
// A call that follows the last-error rule returns its value together with the
// thread's last-error code, which the implementation sets to 0 immediately
// before the call and reads immediately after it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace exam {

using WindowHandle = std::uintptr_t;  // HWND; 0 means none
using HookHandle = std::uintptr_t;    // HHOOK; 0 means none

template <class T>
struct Call {
  T value{};
  std::uint32_t lastError = 0;
  // Not empty when the entry point could not be had (user32.dll or the
  // function missing): the call was not made, and this is its error text.
  std::string loadError = {};
};

class System {
 public:
  virtual ~System() = default;

  // FindWindowW with the class name (UTF-8 here) and no window name.
  virtual Call<WindowHandle> FindWindowByClass(std::string_view className) = 0;
  // ShowWindow(hwnd, cmd).
  virtual Call<int> ShowWindowCmd(WindowHandle hwnd, int cmd) = 0;
  // FindWindowExW(no parent, after, the class name, no window name): the next
  // top-level window of the class after `after` (0: from the first).
  virtual Call<WindowHandle> FindNextWindowByClass(WindowHandle after, std::string_view className) = 0;
  // ShowWindowAsync(hwnd, cmd): the command is handed to the window's own
  // thread, and the call returns without waiting for that thread.
  virtual Call<int> ShowWindowAsyncCmd(WindowHandle hwnd, int cmd) = 0;

  // SetWindowsHookExW(idHook, the hook procedure, the module, threadId). The
  // implementation's hook procedure forwards to exam::HookProcedure (exam/lock.h).
  virtual HookHandle SetHook(int idHook, std::uint32_t threadId) = 0;
  virtual std::intptr_t CallNextHook(HookHandle hhk, int nCode, std::uintptr_t wParam, std::intptr_t lParam) = 0;
  // UnhookWindowsHookEx; false when the handle is no hook (any more): also
  // when the system itself has removed the hook.
  virtual bool Unhook(HookHandle hhk) = 0;

  // Gives the calling thread its message queue, so a quit message posted to it
  // before it starts waiting is kept.
  virtual void EnsureMessageQueue() = 0;
  // Waits on the calling thread for one posted message, at most `timeout`,
  // serving the hook calls (sent messages) that arrive meanwhile. The posted
  // message is taken from the queue and not dispatched.
  enum class WaitResult { Quit, Other, Timeout, Failed };
  virtual WaitResult WaitMessage(std::chrono::milliseconds timeout) = 0;
  virtual std::uint32_t CurrentThreadId() = 0;
  // Posts WM_QUIT to a thread; whether it was posted.
  virtual bool PostQuit(std::uint32_t threadId) = 0;
  // Posts a thread a message that means nothing (WM_NULL), so that its
  // message wait returns (as Other); whether it was posted.
  virtual bool PostWake(std::uint32_t threadId) = 0;

  // The text of a system error code by the system-message rule.
  virtual std::string ErrorText(std::uint32_t code) = 0;
  // The temporary directory by the shared rule (UTF-8).
  virtual std::string TempDir() = 0;
  // GetFileAttributesW of a UTF-8 path: 0 when there is an entry, else the
  // system error code of the failed query (never 0).
  virtual std::uint32_t QueryEntry(const std::string& path) = 0;

  // Runs a task after a delay on a detached thread of its own; never joined
  // or cancelled, and the caller never waits for it. False when no thread
  // could be made (the task is dropped).
  virtual bool RunLater(std::chrono::milliseconds delay, std::function<void()> task);
};

}  // namespace exam
