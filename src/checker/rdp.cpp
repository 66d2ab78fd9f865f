// Remote session probe: the remote-session metric, then the console session
// recorded in the registry against the service's own session.
#include <cstring>

#include "checker/checks.h"
#include "checker/text.h"
#include "base/output.h"

namespace checker {

namespace {

// Reads a value, growing the buffer while the system asks for more room.
Result<RegistryRead> QueryGrowing(System& sys, RegistryKey& key, std::string_view name, std::uint32_t size) {
  for (;;) {
    RegistryRead r = key.Query(name, size);
    if (r.status == kErrorSuccess) return r;
    // Retrying only when the size asked for exceeds the buffer just offered makes the size grow on
    // each round, so a repeated answer ends in an error instead of an endless loop.
    if (r.status == kErrorMoreData && r.size > size) {
      size = r.size;
      continue;
    }
    return Fail(sys.ErrorText(r.status), r.status);
  }
}

std::uint64_t LittleEndian(std::string_view bytes) {
  std::uint64_t v = 0;
  // Runs from the last byte to the first, leaving byte 0 lowest: 01 02 00 00 gives 0x201.
  for (size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

}  // namespace

Result<std::uint64_t> ReadRegistryInteger(System& sys, RegistryKey& key, std::string_view name) {
  // Eight bytes hold the largest type accepted below, so a well-formed DWORD or QWORD fits the
  // first query.
  auto r = QueryGrowing(sys, key, name, 8);
  if (!r) return std::unexpected(r.error());
  // The reported size is capped at the bytes held, so the view cannot run past the buffer.
  std::string_view data(r->data.data(), std::min<size_t>(r->size, r->data.size()));
  switch (r->type) {
    case kRegDword:
      if (data.size() != 4) return Fail("DWORD value is not 4 bytes long");
      return LittleEndian(data);
    case kRegQword:
      if (data.size() != 8) return Fail("QWORD value is not 8 bytes long");
      return LittleEndian(data);
    default:
      return Fail("unexpected key value type");
  }
}

Result<std::string> ReadRegistryText(System& sys, RegistryKey& key, std::string_view name) {
  auto r = QueryGrowing(sys, key, name, 64);
  if (!r) return std::unexpected(r.error());
  // Both string types are read alike; variable references in a REG_EXPAND_SZ are returned
  // unexpanded.
  if (r->type != kRegSz && r->type != kRegExpandSz) return Fail("unexpected key value type");
  std::string_view data(r->data.data(), std::min<size_t>(r->size, r->data.size()));
  return Utf16LeToUtf8(data);
}

Verdict isRDPConnected(System& sys, const base::Switches& switches, const std::function<Verdict()>& inCallerSession) {
  if (CheckOff(sys, switches, kRdpSwitch)) return {};
  // A supplied callback answers in place of every step below; neither the metric nor the registry
  // is then consulted.
  if (inCallerSession) return inCallerSession();

  // A metric that cannot be asked is a failing step like a registry failure.
  auto metric = sys.RemoteSessionMetric();
  if (!metric) {
    base::LogLine("GetSystemMetrics", metric.error().text);
    return {true, metric.error()};
  }
  if (*metric != 0) {
    base::LogLine("win 7 vista rdp ban");
    return {true, std::nullopt};
  }

  auto terminalServer = sys.OpenLocalMachineKey(kTerminalServerKey);
  if (!terminalServer) {
    base::LogLine("OpenKey", terminalServer.error().text);
    return {true, terminalServer.error()};
  }
  // The key object closes the key when it goes out of scope, on every path.
  auto glass = ReadRegistryInteger(sys, **terminalServer, "GlassSessionId");
  // Without a readable GlassSessionId the product name decides. "Windows 7 Professional" contains
  // a 7 and gives the default verdict; a name that matches neither text gives true, with the
  // registry error only logged. If the name cannot be read either, its own error goes into the
  // verdict.
  if (!glass) {
    auto currentVersion = sys.OpenLocalMachineKey(kCurrentVersionKey);
    Result<std::string> pn = currentVersion ? ReadRegistryText(sys, **currentVersion, "ProductName")
                                            : Result<std::string>(std::unexpected(currentVersion.error()));
    if (!pn) {
      base::LogLine("product: ", pn.error().text);
      return {true, pn.error()};
    }
    if (pn->find('7') != std::string::npos || pn->find("vista") != std::string::npos) return {};
    base::LogLine("wins sys type: ", *pn);
    base::LogLine("GetIntegerValue", glass.error().text);
    return {true, std::nullopt};
  }

  auto sId2 = sys.OwnSessionId();
  if (!sId2) {
    base::LogLine("GetCurSessionId: ", sId2.error().text);
    return {true, sId2.error()};
  }
  // The registry value may be 64 bits wide, so the session id is widened rather than the value
  // cut, which could make different numbers look equal.
  if (*glass == static_cast<std::uint64_t>(*sId2)) return {};
  base::LogLine("they are a rdp");
  return {true, std::nullopt};
}

}  // namespace checker
