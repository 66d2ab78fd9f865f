// The caller's session: from the owner of the client's end of the connection,
// and where the owner cannot be found, the console session only when it is
// the only interactive one.
#include <gtest/gtest.h>

#include "agent/caller.h"

namespace agent {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;

TEST(CallerSession, Rule) {
  const SessionInfo services{0, false, false};
  const SessionInfo console{1, true, false};
  const SessionInfo remote{2, true, true};
  const SessionInfo remoteGone{3, false, true, true};  // disconnected
  const SessionInfo switched{4, false, false, true};   // fast user switching: a local user left logged on
  const SessionInfo otherActive{5, true, false};
  const SessionInfo listener{65536, false, false};     // the RDP listener: neither active nor disconnected
  struct Case {
    const char* what;
    SessionFacts facts;
    std::optional<std::uint32_t> session;
    bool remote;
    std::string_view basis;
  } cases[] = {
      {"owner on the console", {4242, 1, {console, remote}, 1}, 1, false, "owner"},
      {"owner in a remote session", {4242, 2, {console, remote}, 1}, 2, true, "owner"},
      {"owner in a session not listed, not the console", {4242, 5, {console}, 1}, 5, true, "owner"},
      {"owner in the services' session", {4242, 0, {services, console}, 1}, 0, false, "owner"},
      // Wine reports owner 0 for every connection; so may Windows for a connection whose owner ended.
      {"owner unknown, only the console", {0, std::nullopt, {services, console, listener}, 1}, 1, false,
       "console session"},
      {"owner unknown, sessions not listed (Wine)", {0, std::nullopt, {}, 1}, 1, false, "console session"},
      {"owner unknown, a remote session active", {0, std::nullopt, {console, remote}, 1}, std::nullopt, true,
       kRefusedRemote},
      {"owner unknown, a disconnected remote session", {0, std::nullopt, {console, remoteGone}, 1}, std::nullopt,
       true, kRefusedRemote},
      {"owner unknown, a switched-away local user", {0, std::nullopt, {console, switched}, 1}, std::nullopt, false,
       kRefusedOthers},
      {"owner unknown, another active local session", {0, std::nullopt, {console, otherActive}, 1}, std::nullopt,
       false, kRefusedOthers},
      {"owner's session unreadable, a remote session", {4242, std::nullopt, {console, remote}, 1}, std::nullopt, true,
       kRefusedRemote},
      {"no console session and no owner", {0, std::nullopt, {}, kNone}, std::nullopt, false, kNoSession},
  };
  for (const Case& c : cases) {
    const CallerSession got = FindCallerSession(c.facts);
    EXPECT_EQ(got.session, c.session) << c.what;
    EXPECT_EQ(got.remote, c.remote) << c.what;
    EXPECT_EQ(got.basis, c.basis) << c.what;
  }
}

}  // namespace
}  // namespace agent
