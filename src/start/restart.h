#pragma once
// What the launcher does when the service ends: start it again, end because
// the service could not listen, or give up.
#include <chrono>

#include "base/sliding_window.h"

namespace start {

// A service that ends is started again after a pause: 1 s after a first
// failure, doubling with every restart of the last 10 minutes (up to 30 s).
// After 5 restarts within 10 minutes the launcher gives up, so a service
// that cannot run does not spin forever.
//
// Status 0 is how the service ends when it cannot listen (another instance
// in this session holds the address, or it is taken). Some tools end a
// process with status 0 as well (Wine's taskkill /f), so one status 0 is
// checked by one more run: a second status 0 from a run that lasted under a
// minute means the service could not listen, and the launcher ends.
class RestartPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstPause{1000};
  static constexpr std::chrono::milliseconds kLongestPause{30000};
  static constexpr std::chrono::minutes kWindow{10};
  static constexpr int kMostRestarts = 5;
  // A run ending with status 0 sooner than this after a status-0 run could not listen.
  static constexpr std::chrono::seconds kListenFailureRun{60};

  enum class Verdict { Restart, CouldNotListen, GiveUp };
  struct Next {
    Verdict verdict = Verdict::Restart;
    std::chrono::milliseconds pause{0};  // before the restart
    int restart = 0;                     // its number within the window, from 1
  };

  // The service ended at `now` with `status` after running for `ran`
  // (`started` false: it could not be started at all). A restart it decides
  // on is counted at once.
  Next Ended(bool started, unsigned long status, Clock::duration ran, Clock::time_point now);

 private:
  base::SlidingWindow restarts_{kWindow};
  bool lastWasZero_ = false;
};

}  // namespace start
