// The supervision rule: when an agent counts as gone, and when a lock counts as lost.
#include <gtest/gtest.h>

#include "agent/supervisor.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

TEST(Supervisor, HealthAtTheBounds) {
  const Supervisor::Clock::time_point t0{};
  EXPECT_EQ(Supervisor::Check(false, t0, t0 + 1499ms), Supervisor::Health::Fine);
  EXPECT_EQ(Supervisor::Check(false, t0, t0 + 1500ms), Supervisor::Health::Silent);
  EXPECT_EQ(Supervisor::Check(true, t0, t0), Supervisor::Health::Ended);
  // A new agent has longer for its first answer from its hook thread.
  EXPECT_EQ(Supervisor::Check(false, t0, t0 + 4999ms, Supervisor::kFirstAnswerLimit), Supervisor::Health::Fine);
  EXPECT_EQ(Supervisor::Check(false, t0, t0 + 5000ms, Supervisor::kFirstAnswerLimit), Supervisor::Health::Silent);
  // Checked at least twice a second, a suspension is seen within 2 s.
  EXPECT_LE(Supervisor::kAnswerLimit + Supervisor::kCheckPeriod, 2000ms);
}

TEST(Supervisor, ThreeReplacementsAMinuteThenLost) {
  Supervisor s;
  const Supervisor::Clock::time_point t0{};
  EXPECT_EQ(s.Failed(t0), Supervisor::Decision::Replace);
  EXPECT_EQ(s.Failed(t0 + 20s), Supervisor::Decision::Replace);
  EXPECT_EQ(s.Failed(t0 + 40s), Supervisor::Decision::Replace);
  EXPECT_EQ(s.Failed(t0 + 59s), Supervisor::Decision::Lost);
  // The first replacement has left the window a minute later.
  EXPECT_EQ(s.Failed(t0 + 60s), Supervisor::Decision::Replace);
  s.Reset();
  EXPECT_EQ(s.RecentReplacements(t0 + 61s), 0);
}

}  // namespace
}  // namespace agent
