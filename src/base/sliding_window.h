#pragma once
// A count of events within a sliding window of time: how many restarts or
// replacements happened in the last minute. Time comes from the caller, so
// the rule runs on a fake clock. Header only: the launcher, which links no
// library of the service, counts its restarts with it too.
#include <chrono>
#include <deque>

namespace base {

class SlidingWindow {
 public:
  using Clock = std::chrono::steady_clock;
  explicit SlidingWindow(Clock::duration window) : window_(window) {}

  // The events added less than the window before `now`; older ones are forgotten.
  int Count(Clock::time_point now) {
    while (!events_.empty() && now - events_.front() >= window_) events_.pop_front();
    return static_cast<int>(events_.size());
  }
  // Counts an event at `now`.
  void Add(Clock::time_point now) { events_.push_back(now); }
  // Forgets every event.
  void Clear() { events_.clear(); }

 private:
  Clock::duration window_;
  std::deque<Clock::time_point> events_;
};

}  // namespace base
