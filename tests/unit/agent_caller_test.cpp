// The caller's session: from the owner of the client's end of the connection,
// and the safe answer where the owner cannot be found.
#include <gtest/gtest.h>

#include "agent/caller.h"

namespace agent {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;

TEST(CallerSession, Rule) {
  const SessionInfo console{1, true, false};
  const SessionInfo remote{2, true, true};
  const SessionInfo remoteGone{3, false, true};  // disconnected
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
      {"owner in the services' session", {4242, 0, {{0, false, false}, console}, 1}, 0, false, "owner"},
      // Wine reports owner 0 for every connection; so may Windows for a connection already gone.
      {"owner unknown, a remote session active", {0, std::nullopt, {console, remote}, 1}, std::nullopt, true,
       "remote session active"},
      {"owner unknown, only a disconnected remote session", {0, std::nullopt, {console, remoteGone}, 1}, 1, false,
       "console session"},
      {"owner unknown, sessions not listed (Wine)", {0, std::nullopt, {}, 1}, 1, false, "console session"},
      {"owner's session unreadable", {4242, std::nullopt, {console, remote}, 1}, std::nullopt, true,
       "remote session active"},
      {"no console session and no owner", {0, std::nullopt, {}, kNone}, std::nullopt, false, "no session"},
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
