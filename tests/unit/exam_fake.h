#pragma once
// A scripted exam::System for the unit tests. The fake's message wait behaves
// like a thread's message wait with a low-level hook installed: while a thread
// waits, keyboard events delivered to it run the hook procedure on that
// thread, and the wait returns when a message has been posted to the thread
// or its time is up. The fake keeps the set of hooks that are installed, so a
// test can remove one as Windows does when a hook procedure times out.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exam/desk.h"
#include "exam/lock.h"
#include "exam/lock_record.h"
#include "exam/system.h"

namespace examtest {

// The lock's state file in memory; safe from any thread.
struct MemoryStore : exam::StateStore {
  std::optional<std::string> Read() override {
    std::lock_guard lock(mu);
    return content;
  }
  bool Write(std::string_view text) override {
    std::lock_guard lock(mu);
    if (!writable) return false;
    content = std::string(text);
    return true;
  }
  void Remove() override {
    std::lock_guard lock(mu);
    content.reset();
  }
  bool Has() {
    std::lock_guard lock(mu);
    return content.has_value();
  }
  void Set(std::optional<std::string> text) {
    std::lock_guard lock(mu);
    content = std::move(text);
  }

  std::mutex mu;
  std::optional<std::string> content;
  bool writable = true;
};

struct CallNext {
  exam::HookHandle hhk;
  int nCode;
  std::uintptr_t wParam;
  std::intptr_t lParam;
};

// The unlock gesture of the tests: three Scroll Lock releases.
inline constexpr exam::Gesture kTestGesture{0x91, 0x80, 3};

class FakeSystem : public exam::System {
 public:
  // --- scripted answers ---
  exam::WindowHandle taskbar = 0x7a5c;
  std::vector<exam::WindowHandle> secondaryBars;  // the Shell_SecondaryTrayWnd windows, in the system's order
  std::uint32_t asyncError = 0;                   // ShowWindowAsync's last-error code
  std::uint32_t findError = 0;
  std::uint32_t showError = 0;
  int showValue = 1;
  exam::HookHandle nextHook = 0x1000;  // the next SetHook result; each success adds 0x10
  bool hookFails = false;
  // When valid, ShowWindowCmd does not complete before it is ready: a
  // ShowWindow that waits for a busy explorer.
  std::shared_future<void> showGate;
  // Runs in SetHook before its result is returned (with no lock held).
  std::function<void()> onSetHook;
  std::string tempDir = "C:\\users\\root\\Temp";
  std::uint32_t entryCode = 2;  // QueryEntry's answer: no debug marker (ERROR_FILE_NOT_FOUND)
  bool wakesLost = false;       // PostWake's message never reaches the thread

  // --- what was called ---
  std::mutex mu;
  std::vector<std::string> findClasses;
  std::vector<std::pair<exam::WindowHandle, int>> shows;
  std::vector<std::pair<exam::WindowHandle, int>> asyncShows;
  std::vector<std::pair<int, std::uint32_t>> setHooks;
  std::vector<exam::HookHandle> unhooks;  // every Unhook call, successful or not
  std::set<exam::HookHandle> installed;   // the hooks the system still has
  std::vector<size_t> installedAtSetHook; // how many were installed at each SetHook call
  int showsStarted = 0;
  std::vector<std::chrono::milliseconds> waitTimeouts;
  std::vector<CallNext> callNexts;
  std::vector<std::uint32_t> quitsPosted;
  std::vector<std::uint32_t> wakesPosted;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  int queuesMade = 0;
  std::vector<std::string> entriesQueried;

  // Not empty: user32.dll or FindWindowW cannot be had, with this text.
  std::string findMissing;
  exam::Call<exam::WindowHandle> FindWindowByClass(std::string_view className) override {
    std::lock_guard lock(mu);
    findClasses.emplace_back(className);
    if (!findMissing.empty()) return {0, 0, findMissing};
    return {taskbar, findError};
  }
  exam::Call<int> ShowWindowCmd(exam::WindowHandle hwnd, int cmd) override {
    std::shared_future<void> gate;
    {
      std::lock_guard lock(mu);
      ++showsStarted;
      gate = showGate;
    }
    cv_.notify_all();
    if (gate.valid()) gate.wait();
    std::lock_guard lock(mu);
    shows.emplace_back(hwnd, cmd);
    return {showValue, showError};
  }
  exam::Call<exam::WindowHandle> FindNextWindowByClass(exam::WindowHandle after, std::string_view className) override {
    std::lock_guard lock(mu);
    if (className != "Shell_SecondaryTrayWnd") return {0, 0};
    auto it = after == 0 ? secondaryBars.begin() : std::find(secondaryBars.begin(), secondaryBars.end(), after);
    if (after != 0 && it != secondaryBars.end()) ++it;
    return {it == secondaryBars.end() ? exam::WindowHandle{0} : *it, 0};
  }
  exam::Call<int> ShowWindowAsyncCmd(exam::WindowHandle hwnd, int cmd) override {
    {
      std::lock_guard lock(mu);
      asyncShows.emplace_back(hwnd, cmd);
    }
    cv_.notify_all();
    return {1, asyncError};
  }
  // Explorer restarted: a new primary taskbar window (and these secondary ones).
  void NewTaskBars(exam::WindowHandle primary, std::vector<exam::WindowHandle> secondaries = {}) {
    std::lock_guard lock(mu);
    taskbar = primary;
    secondaryBars = std::move(secondaries);
  }
  exam::HookHandle SetHook(int idHook, std::uint32_t threadId) override {
    exam::HookHandle h = 0;
    std::function<void()> during;
    {
      std::lock_guard lock(mu);
      setHooks.emplace_back(idHook, threadId);
      installedAtSetHook.push_back(installed.size());
      during = onSetHook;
      if (!hookFails) {
        h = nextHook;
        nextHook += 0x10;
        installed.insert(h);
      }
    }
    if (during) during();
    return h;
  }
  std::intptr_t CallNextHook(exam::HookHandle hhk, int nCode, std::uintptr_t wParam, std::intptr_t lParam) override {
    std::lock_guard lock(mu);
    callNexts.push_back({hhk, nCode, wParam, lParam});
    return 0x55;
  }
  bool Unhook(exam::HookHandle hhk) override {
    std::lock_guard lock(mu);
    unhooks.push_back(hhk);
    return installed.erase(hhk) == 1;
  }
  void EnsureMessageQueue() override {
    std::lock_guard lock(mu);
    ++queuesMade;
  }
  std::uint32_t CurrentThreadId() override {
    std::lock_guard lock(mu);
    return TidLocked();
  }
  bool PostQuit(std::uint32_t threadId) override {
    {
      std::lock_guard lock(mu);
      quitsPosted.push_back(threadId);
      queues_[threadId].quit = true;
    }
    cv_.notify_all();
    return true;
  }
  // A wake-up: the thread's wait returns as for any other message (unless
  // wakesLost).
  bool PostWake(std::uint32_t threadId) override {
    {
      std::lock_guard lock(mu);
      wakesPosted.push_back(threadId);
      if (!wakesLost) queues_[threadId].stray = true;
    }
    cv_.notify_all();
    return true;
  }
  // Runs deliveries until a message is posted (a quit message, or one
  // scripted with Stray()), Tick() or FailWait() is called, or the timeout
  // has passed.
  WaitResult WaitMessage(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu);
    std::uint32_t tid = TidLocked();
    waitTimeouts.push_back(timeout);
    queues_[tid].waiting = true;
    cv_.notify_all();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Queue& q = queues_[tid];
      if (!q.items.empty()) {
        auto item = std::move(q.items.front());
        q.items.pop_front();
        lock.unlock();
        item();
        lock.lock();
        continue;
      }
      WaitResult r = WaitResult::Timeout;
      if (q.quit) r = WaitResult::Quit;
      else if (q.stray) r = WaitResult::Other;
      else if (q.fail) r = WaitResult::Failed;
      else if (!q.tick && cv_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
      q.quit = q.stray = q.fail = q.tick = false;
      q.waiting = false;
      cv_.notify_all();
      return r;
    }
  }
  std::string ErrorText(std::uint32_t code) override { return "error text " + std::to_string(code); }
  std::string TempDir() override { return tempDir; }
  std::uint32_t QueryEntry(const std::string& path) override {
    std::lock_guard lock(mu);
    entriesQueried.push_back(path);
    return entryCode;
  }
  // A task without delay runs at once on a thread of its own (WaitTasks
  // joins them); delayed ones wait for FireTimers.
  bool RunLater(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard lock(mu);
    if (delay.count() == 0) running_.emplace_back(std::move(task));
    else timers.emplace_back(delay, std::move(task));
    return true;
  }
  ~FakeSystem() override { WaitTasks(); }

  // --- driving ---
  // Waits until the thread is inside its message wait.
  bool WaitUntilWaiting(std::uint32_t tid) {
    std::unique_lock lock(mu);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return queues_[tid].waiting; });
  }
  bool Waiting(std::uint32_t tid) {
    std::lock_guard lock(mu);
    return queues_[tid].waiting;
  }
  // Runs fn on the waiting thread, as the system runs a hook procedure.
  template <class Fn>
  auto RunOn(std::uint32_t tid, Fn fn) -> decltype(fn()) {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    {
      std::lock_guard lock(mu);
      queues_[tid].items.emplace_back([task] { (*task)(); });
    }
    cv_.notify_all();
    return result.get();
  }
  // One keyboard event through the hook procedure on the waiting thread;
  // KeyAsync does not wait for the procedure's result.
  std::future<std::intptr_t> KeyAsync(std::uint32_t tid, int nCode, std::uintptr_t wParam, std::uint32_t vk,
                                      std::uint32_t flags) {
    auto task = std::make_shared<std::packaged_task<std::intptr_t()>>([=] {
      exam::KbdLLHookStruct ev{vk, 0x1c, flags, 12345, 0};
      return exam::HookProcedure(nCode, wParam, reinterpret_cast<std::intptr_t>(&ev));
    });
    auto result = task->get_future();
    {
      std::lock_guard lock(mu);
      queues_[tid].items.emplace_back([task] { (*task)(); });
    }
    cv_.notify_all();
    return result;
  }
  std::intptr_t Key(std::uint32_t tid, int nCode, std::uintptr_t wParam, std::uint32_t vk, std::uint32_t flags) {
    return KeyAsync(tid, nCode, wParam, vk, flags).get();
  }
  // Ends the thread's current wait as an unrelated message would (Stray), as
  // a failed wait (FailWait) or as its timeout would (Tick).
  void Stray(std::uint32_t tid) { Flag(tid, &Queue::stray); }
  void FailWait(std::uint32_t tid) { Flag(tid, &Queue::fail); }
  void Tick(std::uint32_t tid) { Flag(tid, &Queue::tick); }
  // Removes a hook as Windows does with one whose procedure timed out: no
  // notice, and a later Unhook of it fails.
  void Drop(exam::HookHandle h) {
    std::lock_guard lock(mu);
    installed.erase(h);
  }
  // Waits until pred() holds (checked under the lock whenever the fake's
  // state changes, and at least every 50 ms).
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu);
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
  }
  // Joins the tasks started without delay.
  void WaitTasks() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu);
      threads.swap(running_);
    }
    for (auto& t : threads) t.join();
  }
  // Fires the pending timer tasks (as if their delay had passed).
  void FireTimers() {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
    {
      std::lock_guard lock(mu);
      due.swap(timers);
      fired_ += due.size();
    }
    for (auto& t : due) t.second();
  }
  // Thread id the fake gave to a std::thread.
  std::uint32_t TidOf(std::thread::id id) {
    std::lock_guard lock(mu);
    auto [it, added] = tids_.emplace(id, static_cast<std::uint32_t>(tids_.size() + 100));
    return it->second;
  }

 private:
  std::uint32_t TidLocked() {
    auto [it, added] = tids_.emplace(std::this_thread::get_id(), static_cast<std::uint32_t>(tids_.size() + 100));
    return it->second;
  }
  struct Queue {
    std::deque<std::function<void()>> items;
    bool quit = false;
    bool stray = false;
    bool fail = false;
    bool tick = false;
    bool waiting = false;
  };
  void Flag(std::uint32_t tid, bool Queue::*flag) {
    {
      std::lock_guard lock(mu);
      queues_[tid].*flag = true;
    }
    cv_.notify_all();
  }
  std::vector<std::thread> running_;
  std::condition_variable cv_;
  std::map<std::uint32_t, Queue> queues_;
  std::map<std::thread::id, std::uint32_t> tids_;
  size_t fired_ = 0;
 public:
  // The lock on this fake desktop, as the console program makes it, with the
  // tests' gesture.
  exam::LocalDesk desk{*this, nullptr, kTestGesture};
};

// A thread that runs a function (BanWinKey or the enter handler) and whose
// fake thread id is known before it starts waiting. A thread still running at
// the end is released through its lock (the fake desk's unless named).
class Waiter {
 public:
  Waiter(FakeSystem& fake, std::function<void()> body) : Waiter(fake, fake.desk.KeyLock(), std::move(body)) {}
  Waiter(FakeSystem& fake, exam::Lock& lock, std::function<void()> body) : fake_(fake), lock_(lock) {
    thread_ = std::thread([this, body = std::move(body)] {
      body();
      std::lock_guard lock(mu_);
      done_ = true;
      cv_.notify_all();
    });
    tid = fake_.TidOf(thread_.get_id());
  }
  ~Waiter() {
    if (thread_.joinable()) {
      if (!Done()) lock_.ReleaseAll();  // only ReleaseAll's quit message ends the wait
      thread_.join();
    }
  }
  bool Done() {
    std::lock_guard lock(mu_);
    return done_;
  }
  bool WaitDone(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done_; });
  }
  std::uint32_t tid = 0;

 private:
  FakeSystem& fake_;
  exam::Lock& lock_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

}  // namespace examtest
