// The messages between the service and its agents: each one's line, back and
// forth, and the lines that are no message.
#include <gtest/gtest.h>

#include "agent/protocol.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// Checks the text lines that carry numbered messages in both directions by encoding a message,
// decoding the line and encoding the result again. A line starts with a decimal id, then a word,
// then what that word takes. Requests and answers have separate decoders, and both give an empty
// result for a line that is no message. The id ties an answer to its request, while 0 is kept for
// the ended notice.
TEST(Protocol, RequestsRoundTrip) {
  struct Case {
    Request request;
    const char* line;
  } cases[] = {
      {Ping{}, "7 ping"},
      {LockRequest{3}, "7 lock 3"},
      {UnlockRequest{}, "7 unlock"},
      {TaskbarRequest{"hide"}, "7 taskbar hide"},
      {RdpRequest{}, "7 rdp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(7, c.request), c.line);
    const auto back = DecodeRequest(c.line);
    ASSERT_TRUE(back) << c.line;
    const auto* n = std::get_if<Numbered<Request>>(&*back);
    ASSERT_TRUE(n) << c.line;
    EXPECT_EQ(n->id, 7u);
    EXPECT_EQ(Encode(n->id, n->message), c.line);
  }
  // A well-formed id with a word nobody knows still decodes, as its own alternative, so the caller
  // can tell it from a broken line.
  const auto unknown = DecodeRequest("5 reboot now");
  ASSERT_TRUE(unknown);
  ASSERT_TRUE(std::holds_alternative<UnknownRequest>(*unknown));
  EXPECT_EQ(std::get<UnknownRequest>(*unknown).word, "reboot");
}

TEST(Protocol, AnswersRoundTrip) {
  struct Case {
    Answer answer;
    const char* line;
  } cases[] = {
      {Pong{}, "9 pong idle"},
      {Pong{Pong::Hook{true, 250ms}}, "9 pong hook 1 250"},
      {Pong{Pong::Hook{false, 4000ms}}, "9 pong hook 0 4000"},
      {Ok{}, "9 ok"},
      {Err{"Access denied.\r\nmore"}, "9 err Access denied.  more"},
      {RdpAnswer{false, std::nullopt}, "9 rdp 0"},
      {RdpAnswer{true, std::string("OpenKey failed")}, "9 rdp 1 OpenKey failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(9, c.answer), c.line);
    const auto back = DecodeAnswer(c.line);
    ASSERT_TRUE(back) << c.line;
    EXPECT_EQ(back->id, 9u);
    // An Err is not encoded again: its CR and LF each became a blank in the line, so the original
    // text cannot come back.
    if (!std::holds_alternative<Err>(c.answer)) EXPECT_EQ(Encode(back->id, back->message), c.line);
  }
  EXPECT_EQ(Encode(0, Ended{4}), "0 ended 4");
  const auto ended = DecodeAnswer("0 ended 4\r\n");
  ASSERT_TRUE(ended);
  EXPECT_EQ(std::get<Ended>(ended->message).epoch, 4u);
}

TEST(Protocol, LinesThatAreNoMessage) {
  // The id must be plain digits that fit: 18446744073709551616 is one past the 64-bit maximum.
  for (const char* line : {"pong", " 1 pong idle", "1x ok", "1 ", "-1 ok", "+1 ok",
                           "99999999999999999999999 ok", "0 ended -1", "0 ended 0", "0 ended +3", "0 ended 3 4",
                           "0 ended 18446744073709551616", "0 ended", "0 ok", "3 ended 2", "1 pong", "1 pong hook 2 5",
                           "1 pong hook 1 -5", "1 pong hook 1", "1 rdp", "1 rdp 2", "1 rdp 10", "1 ok extra"})
    EXPECT_FALSE(DecodeAnswer(line)) << line;
  // A known word with a wrong tail is refused, not reported as unknown.
  for (const char* line : {"0 ping", "1 lock", "1 lock -1", "1 lock 0", "1 lock 1 2", "1 ping now", "1 taskbar",
                           "x ping"})
    EXPECT_FALSE(DecodeRequest(line)) << line;
}

}  // namespace
}  // namespace agent
