#include "agent/caller.h"

namespace agent {

namespace {
constexpr std::uint32_t kNoConsole = 0xFFFFFFFF;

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
  for (const SessionInfo& s : facts.sessions)
    if (s.active && s.remote) return {std::nullopt, true, "remote session active"};
  if (facts.consoleSession != kNoConsole) return {facts.consoleSession, false, "console session"};
  return {std::nullopt, false, "no session"};
}

}  // namespace agent
