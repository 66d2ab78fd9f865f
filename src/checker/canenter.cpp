// GET /check/canenter: may this machine enter an exam?
#include "checker/checks.h"
#include "checker/cipher.h"
#include "settings.h"

namespace checker {

namespace {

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

void checkCanEnter(service::Context& c) {
  std::string dataRC4 = c.Query("d");
  if (dataRC4.empty()) return Answer(c, "error", "verErr", "check err token");

  auto tmpData = DecryptHex(dataRC4, settings::examKey);
  if (!tmpData) return Answer(c, "error", "checkErr", tmpData.error().text);

  size_t at = tmpData->find('@');
  if (at == std::string::npos) return Answer(c, "error", "checkErr", "lost param");
  std::string token = tmpData->substr(0, at);
  size_t end = tmpData->find('@', at + 1);
  std::string domain = tmpData->substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);

  auto rtoken = EncryptHex(token, settings::examKey);
  if (!rtoken) return Answer(c, "error", "checkErr", rtoken.error().text);

  Verdict invm = isRunningInVM();
  if (invm.value) return Answer(c, "ok", "vm", invm.error ? invm.error->text : "", &*rtoken);

  Verdict rdp = isRDPConnected();
  if (rdp.value || rdp.error) return Answer(c, "ok", "rdp", rdp.error ? rdp.error->text : "", &*rtoken);

  BanListOutcome list = loadBanList(domain);
  switch (list.kind) {
    case ListKind::FetchFailure: return Answer(c, "ok", "appErr", list.error.text, &*rtoken);
    case ListKind::NotFound: return Answer(c, "ok", "fileErr", "app lost file", &*rtoken);
    case ListKind::ErrorAnswer: return Answer(c, "ok", "fileErr2", "app lost file2", &*rtoken);
    case ListKind::List: break;
  }

  ScanResult scan = haveBannedAPP(list.apps);
  if (scan.found) {
    service::Envelope e;
    e["status"] = std::string("ok");
    e["result"] = std::string("app");
    e["token"] = *rtoken;
    e["app"] = scan.detail;
    return c.JSON(e);
  }
  Answer(c, "ok", "exam", std::nullopt, &*rtoken);
}

}  // namespace checker
