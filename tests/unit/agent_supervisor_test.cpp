// The supervision rule and the agent's message lines.
#include <gtest/gtest.h>

#include "agent/protocol.h"
#include "agent/supervisor.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

TEST(Supervisor, HealthAtTheBounds) {
  const Supervisor::Clock::time_point t0{};
  EXPECT_EQ(Supervisor::Check(false, t0, t0 + 1499ms), Supervisor::Health::Fine);
  EXPECT_EQ(Supervisor::Check(false, t0, t0 + 1500ms), Supervisor::Health::Silent);
  EXPECT_EQ(Supervisor::Check(true, t0, t0), Supervisor::Health::Ended);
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

TEST(Protocol, Lines) {
  EXPECT_EQ(FormatMessage(7, "ping"), "7 ping");
  EXPECT_EQ(FormatMessage(0, "ended", "3"), "0 ended 3");
  EXPECT_EQ(FormatMessage(9, "err", "Access denied.\r\nmore"), "9 err Access denied.  more");
  struct Case {
    const char* line;
    bool ok;
    std::uint64_t id;
    const char* word;
    const char* text;
  } cases[] = {
      {"12 pong", true, 12, "pong", ""},
      {"3 rdp 0 OpenKey failed\r", true, 3, "rdp", "0 OpenKey failed"},
      {"0 ended 4\n", true, 0, "ended", "4"},
      {"pong", false, 0, "", ""},
      {" 1 pong", false, 0, "", ""},
      {"1x pong", false, 0, "", ""},
      {"1 ", false, 0, "", ""},
      {"99999999999999999999999 pong", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    std::optional<Message> m = ParseMessage(c.line);
    ASSERT_EQ(m.has_value(), c.ok) << c.line;
    if (!m) continue;
    EXPECT_EQ(m->id, c.id);
    EXPECT_EQ(m->word, c.word);
    EXPECT_EQ(m->text, c.text);
  }
}

}  // namespace
}  // namespace agent
