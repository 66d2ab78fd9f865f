// GET /check/canenter: may this machine enter an exam?
#include "checker/checker.h"
#include "checker/cipher.h"
#include "service/json.h"

namespace checker {

namespace {

// Without a msg the member is left out, while an empty msg is still written as "".
void Answer(service::Context& c, std::string status, std::string result, std::optional<std::string> msg,
            const std::string* token = nullptr) {
  service::Envelope e;
  e["status"] = std::move(status);
  e["result"] = std::move(result);
  if (msg) e["msg"] = std::move(*msg);
  if (token) e["token"] = *token;
  c.JSON(e);
}

}  // namespace

// Written by hand so the ids stay numbers: a key "a.exe" with ids 12 and 40 gives
// {"a.exe":[12,40]}, an empty map {}.
std::string JsonMap(const FinalMap& map) {
  std::string out = "{";
  bool firstKey = true;
  for (const auto& [key, pids] : map) {
    if (!firstKey) out += ',';
    firstKey = false;
    service::AppendJsonText(out, key);
    out += ":[";
    for (size_t i = 0; i < pids.size(); ++i) {
      if (i) out += ',';
      service::AppendJsonInt(out, pids[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

// The checks run in a fixed order and the first that objects sends the one answer, so a machine
// that is both virtual and remote is told only "vm".
void checkCanEnter(service::Context& c, const Deps& deps) {
  System& sys = deps.system;
  const std::string_view examKey = deps.settings.examKey;
  std::string dataRC4 = c.Query("d");
  if (dataRC4.empty()) return Answer(c, "error", "verErr", "check err token");

  auto tmpData = DecryptHex(dataRC4, examKey);
  if (!tmpData) return Answer(c, "error", "checkErr", tmpData.error().text);

  size_t at = tmpData->find('@');
  if (at == std::string::npos) return Answer(c, "error", "checkErr", "lost param");
  std::string token = tmpData->substr(0, at);
  size_t end = tmpData->find('@', at + 1);
  // For "tok@host@x", at is 3 and end is 8, so 8 - 3 - 1 = 4 characters give "host". "tok@" gives
  // an empty domain, for which loadBanList takes the default exam server.
  std::string domain = tmpData->substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);

  // Encrypted before the checks because every answer from here on, "exam" included, carries it.
  auto rtoken = EncryptHex(token, examKey);
  if (!rtoken) return Answer(c, "error", "checkErr", rtoken.error().text);

  Verdict invm =
      isRunningInVM(sys, deps.settings.Switches(), deps.settings.vmSignals ? deps.vmSignals.get() : nullptr);
  if (invm.value) return Answer(c, "ok", "vm", invm.error ? invm.error->text : "", &*rtoken);

  std::function<Verdict()> inCallerSession;
  // The probe holds c and deps by reference, so it must not outlive this call.
  if (deps.callerRemoteSession) inCallerSession = [&] { return deps.callerRemoteSession(c); };
  Verdict rdp = isRDPConnected(sys, deps.settings.Switches(), inCallerSession);
  // An error alone also ends the check here: a session state that could not be determined does not
  // pass.
  if (rdp.value || rdp.error) return Answer(c, "ok", "rdp", rdp.error ? rdp.error->text : "", &*rtoken);

  BanListOutcome list = loadBanList(sys, deps.banList, deps.settings, domain);
  // Only a real list leaves the switch; the other kinds answer at once and nothing is scanned.
  switch (list.kind) {
    case ListKind::FetchFailure: return Answer(c, "ok", "appErr", list.error.text, &*rtoken);
    case ListKind::NotFound: return Answer(c, "ok", "fileErr", "app lost file", &*rtoken);
    case ListKind::ErrorAnswer: return Answer(c, "ok", "fileErr2", "app lost file2", &*rtoken);
    case ListKind::List: break;
  }

  ScanResult scan = haveBannedAPP(sys, list.apps, deps.settings.Switches(), deps.originalNames);
  if (scan.found) {
    service::Envelope e;
    e["status"] = std::string("ok");
    e["result"] = std::string("app");
    e["token"] = *rtoken;
    // With a list error, "app" holds that text instead of the JSON map.
    e["app"] = scan.listError.empty() ? JsonMap(scan.banned) : scan.listError;
    return c.JSON(e);
  }
  Answer(c, "ok", "exam", std::nullopt, &*rtoken);
}

}  // namespace checker
