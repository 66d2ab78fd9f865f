#include "agent/caller.h"

namespace agent {

namespace {
constexpr std::uint32_t kNoConsole = 0xFFFFFFFF;
// Session 0 holds the services, never a user's desktop.
constexpr std::uint32_t kServicesSession = 0;

bool IsRemote(const SessionFacts& facts, std::uint32_t session) {
  for (const SessionInfo& s : facts.sessions)
    if (s.id == session) return s.remote;
  // Not listed: the console session is local; any other session that the
  // system cannot describe is no console of this machine.
  return session != facts.consoleSession;
}
}  // namespace

CallerSession FindCallerSession(const SessionFacts& facts) {
  if (facts.ownerPid != 0 && facts.ownerSession)
    return {*facts.ownerSession, IsRemote(facts, *facts.ownerSession), "owner"};
  bool remote = false, others = false;
  for (const SessionInfo& s : facts.sessions) {
    if (!s.active && !s.disconnected) continue;
    if (s.remote) remote = true;
    else if (s.id != facts.consoleSession && s.id != kServicesSession) others = true;
  }
  if (remote) return {std::nullopt, true, kRefusedRemote};
  if (others) return {std::nullopt, false, kRefusedOthers};
  if (facts.consoleSession != kNoConsole) return {facts.consoleSession, false, "console session"};
  return {std::nullopt, false, kNoSession};
}

}  // namespace agent
