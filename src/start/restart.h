#pragma once
// When the launcher starts the service again, and when it gives up.
#include <chrono>
#include <deque>
#include <optional>

namespace start {

// A service that ended other than by failing to listen is started again after
// a pause: 1 s after a first failure, doubling with every restart of the last
// 10 minutes (up to 30 s). After 5 restarts within 10 minutes the launcher
// gives up, so a service that cannot run does not spin forever.
class RestartPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstPause{1000};
  static constexpr std::chrono::milliseconds kLongestPause{30000};
  static constexpr std::chrono::minutes kWindow{10};
  static constexpr int kMostRestarts = 5;

  // The pause before the next restart at `now`, or nothing when the launcher
  // should give up.
  std::optional<std::chrono::milliseconds> NextPause(Clock::time_point now);
  // Records a restart made at `now`.
  void Restarted(Clock::time_point now);
  // Restarts made within the window that ends at `now`.
  int RestartsWithin(Clock::time_point now);

 private:
  void Forget(Clock::time_point now);
  std::deque<Clock::time_point> restarts_;
};

}  // namespace start
