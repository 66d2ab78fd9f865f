#pragma once
// The supervision of the session agent that holds an exam lock: how often it
// is checked, when it counts as gone, and when a lock that keeps losing its
// agent counts as lost. Time comes from the caller, so the rule runs on a
// fake clock in the unit tests.
#include <chrono>
#include <string_view>

#include "base/sliding_window.h"

namespace agent {

class Supervisor {
 public:
  using Clock = std::chrono::steady_clock;
  // The agent is asked for an answer this often.
  static constexpr std::chrono::milliseconds kCheckPeriod{200};
  // An agent that holds a lock and has not answered for this long from the
  // thread that serves its keyboard hook, with the hook installed and renewed
  // within this long (the agent or its hook thread suspended, hung, or the
  // hook dropped by Windows and not installed again), is ended and replaced.
  // An idle agent that has not answered for this long is ended.
  static constexpr std::chrono::milliseconds kAnswerLimit{1500};
  // A new agent, or one just asked to lock, has this long for its first such
  // answer: the process starts and its hook thread comes up on a loaded desk.
  static constexpr std::chrono::milliseconds kFirstAnswerLimit{5000};
  // Replacements within this window are counted...
  static constexpr std::chrono::seconds kWindow{60};
  // ...and once this many were made, the next failure loses the lock.
  static constexpr int kMostReplacements = 3;

  enum class Health { Fine, Ended, Silent };
  // What a check finds: the agent's process ended, or it has not answered
  // for `limit` since it last answered (or started, or was asked to lock).
  static Health Check(bool processEnded, Clock::time_point lastAnswer, Clock::time_point now,
                      std::chrono::milliseconds limit = kAnswerLimit);
  // The cause as the log line names it ("ended", "did not answer for", the
  // limit following).
  static std::string_view CauseText(Health health);

  enum class Decision { Replace, Lost };
  // A failed agent of a lock: Replace (and the replacement is counted) while
  // fewer than kMostReplacements were made within kWindow before now, else Lost.
  Decision Failed(Clock::time_point now);
  // The lock ended: the count starts again with the next lock.
  void Reset() { replacements_.Clear(); }
  int RecentReplacements(Clock::time_point now) { return replacements_.Count(now); }

 private:
  base::SlidingWindow replacements_{kWindow};
};

}  // namespace agent
