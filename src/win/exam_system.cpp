// The exam subsystem's operating-system operations. Every user32 call goes
// through the program's one loader: user32.dll from the system directory,
// loaded on the first call of any entry, each entry resolved on its own first
// call. One that cannot be had is reported as a value: a Call's loadError, no
// hook, a failed wait; nothing is thrown.
#include <windows.h>

#include <cstddef>

#include "exam/lock.h"
#include "exam/system.h"
#include "exam/taskbar.h"
#include "win/files.h"
#include "win/library_loader.h"
#include "win/wiring.h"
#include "winbase/error.h"
#include "winbase/text.h"

static_assert(sizeof(KBDLLHOOKSTRUCT) == sizeof(exam::KbdLLHookStruct));
static_assert(offsetof(KBDLLHOOKSTRUCT, vkCode) == offsetof(exam::KbdLLHookStruct, vkCode));
static_assert(offsetof(KBDLLHOOKSTRUCT, flags) == offsetof(exam::KbdLLHookStruct, flags));
static_assert(WH_KEYBOARD_LL == exam::kWH_KEYBOARD_LL && SW_HIDE == exam::kSW_HIDE && SW_SHOW == exam::kSW_SHOW);
static_assert(WM_KEYDOWN == exam::kWM_KEYDOWN && WM_KEYUP == exam::kWM_KEYUP && WM_SYSKEYDOWN == exam::kWM_SYSKEYDOWN &&
              WM_SYSKEYUP == exam::kWM_SYSKEYUP);
static_assert(VK_F12 == exam::kVK_F12 && VK_LMENU == exam::kVK_LALT && VK_RMENU == exam::kVK_RALT &&
              VK_LWIN == exam::kVK_LWIN && VK_RWIN == exam::kVK_RWIN && VK_ESCAPE == exam::kVK_ESC &&
              LLKHF_UP == exam::kFL_KEYUP);

namespace win {
namespace {

base::SystemLibrary user32(SystemLibraryLoader(), "user32.dll");

base::SystemProc procSetWindowsHookEx(user32, "SetWindowsHookExW");
base::SystemProc procCallNextHookEx(user32, "CallNextHookEx");
base::SystemProc procUnhookWindowsHookEx(user32, "UnhookWindowsHookEx");
base::SystemProc procMsgWaitForMultipleObjectsEx(user32, "MsgWaitForMultipleObjectsEx");
base::SystemProc procFindWindowW(user32, "FindWindowW");
base::SystemProc procShowWindow(user32, "ShowWindow");
base::SystemProc procFindWindowExW(user32, "FindWindowExW");
base::SystemProc procShowWindowAsync(user32, "ShowWindowAsync");
base::SystemProc procPeekMessage(user32, "PeekMessageW");
base::SystemProc procPostThreadMessage(user32, "PostThreadMessageW");
base::SystemProc procGetThreadDesktop(user32, "GetThreadDesktop");
base::SystemProc procSetThreadDesktop(user32, "SetThreadDesktop");

// The desktop the session agent started on (its startup information names
// it). Windows gives every thread of a process that desktop; Wine gives the
// threads made later the desktop of the process's parent (for the agent, the
// service's), so each thread that touches windows or hooks is put on it
// first.
HDESK g_startDesktop = nullptr;
thread_local bool t_onStartDesktop = false;

void OnStartDesktop() {
  if (t_onStartDesktop || g_startDesktop == nullptr) return;
  t_onStartDesktop = true;
  if (auto set = procSetThreadDesktop.As<decltype(::SetThreadDesktop)>()) (*set)(g_startDesktop);
}

// The last-error rule: 0 immediately before the call, read immediately after.
template <class R, class Fn>
exam::Call<R> WithLastError(Fn&& fn) {
  ::SetLastError(0);
  R value = fn();
  DWORD code = ::GetLastError();
  return {value, code, {}};
}

// A call whose entry point could not be had: no value, the failure's text.
template <class R>
exam::Call<R> NotCalled(const base::LoadFailure& failure) {
  return {R{}, 0, LoadFailureText(failure)};
}

LRESULT CALLBACK LowLevelKeyboardProc(int nCode, WPARAM wParam, LPARAM lParam) {
  return exam::HookProcedure(nCode, wParam, lParam);
}

class WinExamSystem final : public exam::System {
 public:
  exam::Call<exam::WindowHandle> FindWindowByClass(std::string_view className) override {
    OnStartDesktop();
    auto fn = procFindWindowW.As<decltype(::FindWindowW)>();
    if (!fn) return NotCalled<exam::WindowHandle>(fn.error());
    std::wstring cls = winbase::Wide(className);
    auto r = WithLastError<HWND>([&] { return (*fn)(cls.c_str(), nullptr); });
    return {reinterpret_cast<exam::WindowHandle>(r.value), r.lastError, {}};
  }

  exam::Call<int> ShowWindowCmd(exam::WindowHandle hwnd, int cmd) override {
    OnStartDesktop();
    auto fn = procShowWindow.As<decltype(::ShowWindow)>();
    if (!fn) return NotCalled<int>(fn.error());
    auto r = WithLastError<BOOL>([&] { return (*fn)(reinterpret_cast<HWND>(hwnd), cmd); });
    return {static_cast<int>(r.value), r.lastError, {}};
  }

  exam::Call<exam::WindowHandle> FindNextWindowByClass(exam::WindowHandle after, std::string_view className) override {
    OnStartDesktop();
    auto fn = procFindWindowExW.As<decltype(::FindWindowExW)>();
    if (!fn) return NotCalled<exam::WindowHandle>(fn.error());
    std::wstring cls = winbase::Wide(className);
    auto r = WithLastError<HWND>([&] { return (*fn)(nullptr, reinterpret_cast<HWND>(after), cls.c_str(), nullptr); });
    return {reinterpret_cast<exam::WindowHandle>(r.value), r.lastError, {}};
  }

  exam::Call<int> ShowWindowAsyncCmd(exam::WindowHandle hwnd, int cmd) override {
    OnStartDesktop();
    auto fn = procShowWindowAsync.As<decltype(::ShowWindowAsync)>();
    if (!fn) return NotCalled<int>(fn.error());
    auto r = WithLastError<BOOL>([&] { return (*fn)(reinterpret_cast<HWND>(hwnd), cmd); });
    return {static_cast<int>(r.value), r.lastError, {}};
  }

  // An entry point that cannot be had: no hook (0), as a failed installation.
  exam::HookHandle SetHook(int idHook, std::uint32_t threadId) override {
    OnStartDesktop();
    auto fn = procSetWindowsHookEx.As<decltype(::SetWindowsHookExW)>();
    if (!fn) return 0;
    // Low-level hooks run in this process, so the module is the executable
    // itself; the documented form for that is GetModuleHandleW(NULL).
    HHOOK h = (*fn)(idHook, LowLevelKeyboardProc, ::GetModuleHandleW(nullptr), threadId);
    return reinterpret_cast<exam::HookHandle>(h);
  }

  std::intptr_t CallNextHook(exam::HookHandle hhk, int nCode, std::uintptr_t wParam, std::intptr_t lParam) override {
    auto fn = procCallNextHookEx.As<decltype(::CallNextHookEx)>();
    return fn ? (*fn)(reinterpret_cast<HHOOK>(hhk), nCode, wParam, lParam) : 0;
  }

  bool Unhook(exam::HookHandle hhk) override {
    auto fn = procUnhookWindowsHookEx.As<decltype(::UnhookWindowsHookEx)>();
    return fn && (*fn)(reinterpret_cast<HHOOK>(hhk)) != FALSE;
  }

  void EnsureMessageQueue() override {
    OnStartDesktop();
    // Any message function gives the thread its queue; this one neither
    // waits nor removes anything.
    auto fn = procPeekMessage.As<decltype(::PeekMessageW)>();
    if (!fn) return;  // the wait that follows fails and ends the enter
    MSG msg;
    (*fn)(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  }

  WaitResult WaitMessage(std::chrono::milliseconds timeout) override {
    auto peekFn = procPeekMessage.As<decltype(::PeekMessageW)>();
    auto waitFn = procMsgWaitForMultipleObjectsEx.As<decltype(::MsgWaitForMultipleObjectsEx)>();
    if (!peekFn || !waitFn) return WaitResult::Failed;
    auto peek = *peekFn;
    auto wait = *waitFn;
    const ULONGLONG due = ::GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    for (;;) {
      // PeekMessageW first serves the sent messages (the hook calls among
      // them), then takes one posted message if there is one.
      MSG msg;
      if (peek(&msg, nullptr, 0, 0, PM_REMOVE)) return msg.message == WM_QUIT ? WaitResult::Quit : WaitResult::Other;
      const ULONGLONG now = ::GetTickCount64();
      if (now >= due) return WaitResult::Timeout;
      // Wakes for a sent or posted message, or when the time is up.
      const DWORD r = wait(0, nullptr, static_cast<DWORD>(due - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (r == WAIT_FAILED) return WaitResult::Failed;
    }
  }

  std::uint32_t CurrentThreadId() override { return ::GetCurrentThreadId(); }

  bool PostQuit(std::uint32_t threadId) override {
    auto fn = procPostThreadMessage.As<decltype(::PostThreadMessageW)>();
    return fn && (*fn)(threadId, WM_QUIT, 0, 0) != FALSE;
  }

  bool PostWake(std::uint32_t threadId) override {
    auto fn = procPostThreadMessage.As<decltype(::PostThreadMessageW)>();
    return fn && (*fn)(threadId, WM_NULL, 0, 0) != FALSE;
  }

  std::string ErrorText(std::uint32_t code) override { return winbase::ErrorText(code); }

  std::string TempDir() override { return win::TempDir(); }

  std::uint32_t QueryEntry(const std::string& path) override {
    if (::GetFileAttributesW(winbase::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
    DWORD code = ::GetLastError();
    return code != 0 ? code : ERROR_GEN_FAILURE;  // a failure without a code is no not-found
  }
};

}  // namespace

void KeepStartDesktop() {
  if (auto get = procGetThreadDesktop.As<decltype(::GetThreadDesktop)>()) g_startDesktop = (*get)(::GetCurrentThreadId());
  t_onStartDesktop = true;
}

exam::System& ExamSystem() {
  static WinExamSystem system;
  return system;
}

}  // namespace win
