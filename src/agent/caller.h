#pragma once
// The caller's session: which Windows session the program at the other end of
// a request's connection runs in, and whether that session is a remote one.
// The service (session 0) answers for that session: it locks it, asks its
// remote-session probe, and closes programs only there.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace agent {

struct SessionInfo {
  std::uint32_t id = 0;
  bool active = false;  // WTSActive: a user is logged on and connected
  bool remote = false;  // its client protocol is not the console's
};

// What the system says, as the Windows adapter gathers it.
struct SessionFacts {
  // The owner of the client's end of the connection (GetExtendedTcpTable);
  // 0 when the table has no owner for it (as Wine reports every connection).
  std::uint32_t ownerPid = 0;
  // ProcessIdToSessionId of the owner; nothing when it failed.
  std::optional<std::uint32_t> ownerSession;
  // The sessions WTSEnumerateSessionsW lists.
  std::vector<SessionInfo> sessions;
  // WTSGetActiveConsoleSessionId; 0xFFFFFFFF when no session is attached to
  // the console.
  std::uint32_t consoleSession = 0xFFFFFFFF;
};

struct CallerSession {
  // The session to act in; nothing when there is none to act in.
  std::optional<std::uint32_t> session;
  // The caller is (or must be taken as) in a remote session.
  bool remote = false;
  // How it was decided, for the log: "owner", "remote session active",
  // "console session", "no session".
  std::string_view basis;
};

// The rule. The owner's session when the owner is known. Where it is not
// (owner 0 or its session unreadable), the safe answer: a caller that could
// be a remote user is taken as remote when any remote session is active
// (acting in none of them), else the caller is the active console session.
CallerSession FindCallerSession(const SessionFacts& facts);

}  // namespace agent
