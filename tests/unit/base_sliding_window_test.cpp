// The sliding window's count: an event leaves it exactly one window later.
#include <gtest/gtest.h>

#include "base/sliding_window.h"

TEST(SlidingWindow, EventsLeaveExactlyOneWindowLater) {
  using namespace std::chrono_literals;
  base::SlidingWindow window(60s);
  const auto t0 = base::SlidingWindow::Clock::time_point{} + 1000s;
  EXPECT_EQ(window.Count(t0), 0);
  window.Add(t0);
  window.Add(t0 + 30s);
  EXPECT_EQ(window.Count(t0 + 59s), 2);
  EXPECT_EQ(window.Count(t0 + 60s), 1);  // the first is a whole window old
  EXPECT_EQ(window.Count(t0 + 89s), 1);
  EXPECT_EQ(window.Count(t0 + 90s), 0);
  window.Add(t0 + 100s);
  window.Clear();
  EXPECT_EQ(window.Count(t0 + 100s), 0);
}
