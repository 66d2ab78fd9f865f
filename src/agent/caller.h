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
  bool disconnected = false;  // WTSDisconnected: a user is logged on, its client gone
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
  // How it was decided, for the log: "owner", "console session", or one of
  // the refusals below.
  std::string_view basis;
};

inline constexpr std::string_view kRefusedRemote = "owner unknown while a remote session exists";
inline constexpr std::string_view kRefusedOthers = "owner unknown while other sessions exist";
inline constexpr std::string_view kNoSession = "no session";

// The rule. The owner's session when the owner is known. Where it is not
// (owner 0, its session unreadable, or it ended), the console session stands
// in only when it is the only interactive session: no remote session, and
// no other active or disconnected one (so nobody can reach the console's
// agent from another session by making the owner unknown on purpose).
// Otherwise the caller is refused: no session, and taken as remote when a
// remote session exists.
CallerSession FindCallerSession(const SessionFacts& facts);

}  // namespace agent
