// The caller's session: the TCP table's owner of the connection and the
// terminal services' sessions.
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <wtsapi32.h>

#include "win/caller_lookup.h"

#include <cstring>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/ip.h"
#include "base/uri.h"
#include "winbase/handles.h"

namespace win {

namespace {

// "a.b.c.d:port" as the TCP table keeps it: the address in network order,
// the port in network order in the low 16 bits.
struct Endpoint4 {
  DWORD addr = 0;
  DWORD port = 0;
};

std::optional<Endpoint4> ParseEndpoint4(std::string_view text) {
  const auto split = base::SplitHostPort(text);
  if (!split || !split->hasPort) return std::nullopt;
  const auto ip = base::ParseIpv4(split->host);
  const auto port = base::ParseUnsigned<std::uint16_t>(split->port);
  if (!ip || !port) return std::nullopt;
  Endpoint4 e;
  std::memcpy(&e.addr, ip->data(), 4);
  e.port = ::htons(*port);
  return e;
}

DWORD ConnectionOwner(std::string_view serviceEnd, std::string_view clientEnd) {
  const auto service = ParseEndpoint4(serviceEnd);
  const auto client = ParseEndpoint4(clientEnd);
  if (!service || !client) return 0;
  std::vector<unsigned char> buf(16 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buf.size());
    const DWORD rc = ::GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    if (rc == ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(size + 4096);
      continue;
    }
    if (rc != NO_ERROR) return 0;  // no table: no owner, which the caller rule decides on
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& r = table->table[i];
      if (r.dwLocalAddr == client->addr && (r.dwLocalPort & 0xFFFF) == client->port &&
          r.dwRemoteAddr == service->addr && (r.dwRemotePort & 0xFFFF) == service->port)
        return r.dwOwningPid;
    }
    return 0;
  }
  return 0;
}

// The terminal sessions; none when they cannot be listed (the caller rule
// then finds no session for the caller).
std::vector<agent::SessionInfo> Sessions() {
  std::vector<agent::SessionInfo> out;
  winbase::unique_wts_memory<WTS_SESSION_INFOW> info;
  DWORD count = 0;
  if (!::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, info.put(), &count)) return out;
  for (DWORD i = 0; i < count; ++i) {
    agent::SessionInfo s;
    s.id = info.get()[i].SessionId;
    s.active = info.get()[i].State == WTSActive;
    s.disconnected = info.get()[i].State == WTSDisconnected;
    winbase::unique_wts_memory<wchar_t> protocol;
    DWORD bytes = 0;
    // Unread, the session counts as the console's (remote false), as Wine's do.
    if (::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, s.id, WTSClientProtocolType, protocol.put(),
                                      &bytes)) {
      // 0: the console; 1 and 2: a remote client (ICA, RDP).
      s.remote = bytes >= sizeof(USHORT) && *reinterpret_cast<const USHORT*>(protocol.get()) != 0;
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace

agent::SessionFacts CallerFacts(std::string_view serviceEnd, std::string_view clientEnd) {
  agent::SessionFacts f;
  f.ownerPid = ConnectionOwner(serviceEnd, clientEnd);
  DWORD session = 0;
  // An owner whose session cannot be read leaves ownerSession unset, which the caller rule decides on.
  if (f.ownerPid != 0 && ::ProcessIdToSessionId(f.ownerPid, &session)) f.ownerSession = session;
  f.sessions = Sessions();
  f.consoleSession = ::WTSGetActiveConsoleSessionId();
  return f;
}

}  // namespace win
