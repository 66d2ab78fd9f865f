// When the launcher restarts the service, and when it gives up.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "start/restart.h"

namespace {

using namespace std::chrono_literals;
using start::RestartPolicy;

using Verdict = RestartPolicy::Verdict;

// Drives RestartPolicy through sequences of ends with an invented clock, so pauses are computed
// but never waited for. Here five restarts are granted and the sixth end gives up: the pauses add
// up to 31 s and the runs to 10 s, well inside the ten minutes that count.
TEST(RestartPolicy, PausesDoubleAndTheLauncherGivesUpAfterFiveRestartsInTenMinutes) {
  RestartPolicy p;
  auto t = RestartPolicy::Clock::time_point{} + 1h;
  std::vector<long long> pauses;
  for (;;) {
    auto next = p.Ended(true, 0xC0000005, 2s, t);
    if (next.verdict != Verdict::Restart) {
      EXPECT_EQ(next.verdict, Verdict::GiveUp);
      break;
    }
    EXPECT_EQ(next.restart, static_cast<int>(pauses.size()) + 1);
    pauses.push_back(next.pause.count());
    t += next.pause + 2s;  // the service ran 2 s each time
  }
  EXPECT_EQ(pauses, (std::vector<long long>{1000, 2000, 4000, 8000, 16000}));
}

TEST(RestartPolicy, RestartsOlderThanTenMinutesNoLongerCount) {
  RestartPolicy p;
  auto t = RestartPolicy::Clock::time_point{} + 1h;
  // Of these four, the end at t is 601 s old at the next call and the one at t+1 s exactly 600 s;
  // both have expired, so the next restart is number 3.
  for (int i = 0; i < 4; ++i) p.Ended(true, 1, 1s, t + std::chrono::seconds(i));
  // Ten minutes after the first two restarts, only the later two still count.
  auto next = p.Ended(true, 1, 1s, t + 10min + 1s);
  EXPECT_EQ(next.pause, 4000ms);
  EXPECT_EQ(next.restart, 3);
  EXPECT_EQ(p.Ended(false, 0, 0s, t + 30min).pause, 1000ms) << "a start that failed counts like a failure";
}

TEST(RestartPolicy, AStatusZeroIsCheckedByOneMoreRun) {
  auto t = RestartPolicy::Clock::time_point{} + 1h;
  struct Case {
    const char* what;
    std::vector<std::pair<unsigned long, std::chrono::seconds>> runs;  // status, how long it ran
    Verdict last;
  } cases[] = {
      {"another instance holds the address: twice status 0 at once", {{0, 1s}, {0, 1s}}, Verdict::CouldNotListen},
      {"ended from outside with status 0, then serving until ended so again", {{0, 300s}, {0, 120s}}, Verdict::Restart},
      {"a crash between two status-0 ends", {{0, 1s}, {1, 5s}, {0, 1s}}, Verdict::Restart},
      {"a status 0 after a crash", {{0xC0000005, 30s}, {0, 1s}}, Verdict::Restart},
  };
  for (const auto& c : cases) {
    RestartPolicy p;
    RestartPolicy::Next next;
    // Each run's length is added to the time first, giving the moment it ended. A crash before or
    // between status-0 ends keeps them from counting as two in a row, so those rows still restart.
    for (auto [status, ran] : c.runs) next = p.Ended(true, status, ran, t += ran);
    EXPECT_EQ(next.verdict, c.last) << c.what;
  }
}

}  // namespace
