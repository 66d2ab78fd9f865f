#pragma once
// A mutex and a condition variable for the paths every request takes (the
// hand-off of output to the writer thread). On Windows they are the system's
// slim reader/writer lock and condition variable, whose waits and wake-ups stay
// inside the process; the C++ runtime's own condition variable signals through
// a kernel semaphore, a system call on every notify. Elsewhere they are the
// standard types. Both meet the standard's Lockable requirements, so
// std::lock_guard and std::unique_lock work with them.
#include <chrono>
#include <mutex>

#ifndef _WIN32
#include <condition_variable>
#endif

namespace base {

#ifdef _WIN32

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();

 private:
  friend class CondVar;
  void* lock_ = nullptr;  // an SRWLOCK, zero when unlocked
};

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;
  void notify_one();
  void notify_all();
  // May return without a notify, as the standard's may.
  void wait(std::unique_lock<Mutex>& lock) { (void)WaitMs(lock, kInfinite); }

  template <class Pred>
  void wait(std::unique_lock<Mutex>& lock, Pred pred) {
    while (!pred()) wait(lock);
  }

  template <class Rep, class Period, class Pred>
  bool wait_for(std::unique_lock<Mutex>& lock, std::chrono::duration<Rep, Period> timeout, Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return pred();
      (void)WaitMs(lock, left.count() >= kInfinite ? kInfinite - 1 : static_cast<unsigned long>(left.count()));
    }
    return true;
  }

 private:
  static constexpr unsigned long kInfinite = 0xFFFFFFFFul;
  // False when the time ran out.
  bool WaitMs(std::unique_lock<Mutex>& lock, unsigned long ms);
  void* cv_ = nullptr;  // a CONDITION_VARIABLE, zero when initialised
};

#else

using Mutex = std::mutex;
using CondVar = std::condition_variable;

#endif

}  // namespace base
