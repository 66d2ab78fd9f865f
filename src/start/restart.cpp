#include "start/restart.h"

#include <algorithm>

namespace start {

void RestartPolicy::Forget(Clock::time_point now) {
  while (!restarts_.empty() && now - restarts_.front() >= kWindow) restarts_.pop_front();
}

int RestartPolicy::RestartsWithin(Clock::time_point now) {
  Forget(now);
  return static_cast<int>(restarts_.size());
}

std::optional<std::chrono::milliseconds> RestartPolicy::NextPause(Clock::time_point now) {
  const int recent = RestartsWithin(now);
  if (recent >= kMostRestarts) return std::nullopt;
  auto pause = kFirstPause;
  for (int i = 0; i < recent && pause < kLongestPause; ++i) pause *= 2;
  return std::min(pause, kLongestPause);
}

void RestartPolicy::Restarted(Clock::time_point now) {
  Forget(now);
  restarts_.push_back(now);
}

}  // namespace start
