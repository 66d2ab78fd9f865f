/*
 * Judges an agent's health from times the caller passes in, and limits replacements through a
 * sliding window, the only state kept between calls.
 */
#include "agent/supervisor.h"

namespace agent {

Supervisor::Health Supervisor::Check(bool processEnded, Clock::time_point lastAnswer, Clock::time_point now,
                                     std::chrono::milliseconds limit) {
  if (processEnded) return Health::Ended;
  if (now - lastAnswer >= limit) return Health::Silent;
  return Health::Fine;
}

std::string_view Supervisor::CauseText(Health health) {
  switch (health) {
    case Health::Ended: return "ended";
    case Health::Silent: return "did not answer for";
    case Health::Fine: break;
  }
  return "is fine";
}

Supervisor::Decision Supervisor::Failed(Clock::time_point now) {
  // Counted before adding: three failures in one window get Replace, the fourth gets Lost and is
  // not itself recorded.
  if (RecentReplacements(now) >= kMostReplacements) return Decision::Lost;
  replacements_.Add(now);
  return Decision::Replace;
}

}  // namespace agent
