#include "start/restart.h"

#include <algorithm>

namespace start {

void RestartPolicy::Forget(Clock::time_point now) {
  while (!restarts_.empty() && now - restarts_.front() >= kWindow) restarts_.pop_front();
}

RestartPolicy::Next RestartPolicy::Ended(bool started, unsigned long status, Clock::duration ran,
                                         Clock::time_point now) {
  const bool zero = started && status == 0;
  const bool confirmed = zero && lastWasZero_ && ran < kListenFailureRun;
  lastWasZero_ = zero;
  if (confirmed) return {Verdict::CouldNotListen};

  Forget(now);
  const int recent = static_cast<int>(restarts_.size());
  if (recent >= kMostRestarts) return {Verdict::GiveUp};
  auto pause = kFirstPause;
  for (int i = 0; i < recent && pause < kLongestPause; ++i) pause *= 2;
  restarts_.push_back(now);
  return {Verdict::Restart, std::min(pause, kLongestPause), recent + 1};
}

}  // namespace start
