/*
 * Chooses what follows a run's end from two things kept between calls: whether the previous run
 * ended with status 0, and the restarts still in the window.
 */
#include "start/restart.h"

#include <algorithm>

namespace start {

RestartPolicy::Next RestartPolicy::Ended(bool started, unsigned long status, Clock::duration ran,
                                         Clock::time_point now) {
  const bool zero = started && status == 0;
  const bool confirmed = zero && lastWasZero_ && ran < kListenFailureRun;
  lastWasZero_ = zero;
  if (confirmed) return {Verdict::CouldNotListen};

  const int recent = restarts_.Count(now);
  if (recent >= kMostRestarts) return {Verdict::GiveUp};
  auto pause = kFirstPause;
  // Three recent restarts double it three times: 1, 2, 4, 8 s.
  for (int i = 0; i < recent && pause < kLongestPause; ++i) pause *= 2;
  restarts_.Add(now);
  return {Verdict::Restart, std::min(pause, kLongestPause), recent + 1};
}

}  // namespace start
