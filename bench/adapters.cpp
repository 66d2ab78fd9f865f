// The operating-system calls of one GET /check/canenter, made directly on the
// Windows adapters with nothing of the HTTP layer or the rules around them, so
// bench/run.py can show what the service adds on top. Each round makes the
// calls in the order the entry check makes them; the medians of every step
// and of the whole round are printed as one JSON object.
//   bench_adapters.exe ROUNDS BANNED_NAME [LIST_URL]
// BANNED_NAME is an image name (lower case) whose processes get the user
// lookup a banned process gets; LIST_URL (http://127.0.0.1:PORT/PATH) adds
// the list fetch of a request that finds no cached list.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "checker/checks.h"
#include "checker/system.h"
#include "checker/url.h"
#include "win/wiring.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Steps {
  std::map<std::string, std::vector<double>> ms;
  Clock::time_point last;
  void Start() { last = Clock::now(); }
  void Mark(const char* name) {
    auto now = Clock::now();
    ms[name].push_back(std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The three marker reads of the probes and the scan (none is present).
void Marker(checker::System& sys, const char* name) {
  std::string tmp = sys.TempDir();
  (void)sys.WholeFileReadable(tmp + "/" + name);
}

bool SplitUrl(const std::string& url, checker::HttpHop& hop) {
  auto u = checker::ParseUrl(url);
  if (!u || u->scheme != "http" || u->port.empty()) return false;
  hop.url = url;
  hop.host = u->HostName();
  hop.port = static_cast<std::uint16_t>(std::stoi(u->port));
  hop.target = (u->path.empty() ? "/" : u->path) + (u->hasQuery ? "?" + u->query : "");
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_adapters ROUNDS BANNED_NAME [LIST_URL]\n");
    return 2;
  }
  const int rounds = std::max(1, static_cast<int>(std::wcstol(argv[1], nullptr, 10)));
  std::string banned;
  for (const wchar_t* p = argv[2]; *p; ++p) banned += static_cast<char>(*p);
  std::string listUrl;
  if (argc > 3)
    for (const wchar_t* p = argv[3]; *p; ++p) listUrl += static_cast<char>(*p);
  checker::HttpHop hop;
  if (!listUrl.empty() && !SplitUrl(listUrl, hop)) {
    std::fprintf(stderr, "bench_adapters: cannot read %s\n", listUrl.c_str());
    return 2;
  }

  checker::System& sys = win::CheckerSystem();
  sys.DeclareSystemLibraries();
  sys.EnableDebugPrivilege();
  Steps steps;
  std::size_t lookups = 0, processes = 0;
  for (int round = 0; round < rounds; ++round) {
    auto begin = Clock::now();
    steps.Start();
    Marker(sys, "vm.zel");
    steps.Mark("marker");
    (void)sys.VideoControllerRows();
    steps.Mark("wmi");
    Marker(sys, "rdp.zel");
    steps.Mark("marker");
    (void)sys.RemoteSessionMetric();
    steps.Mark("metric");
    if (auto key = sys.OpenLocalMachineKey("SYSTEM\\CurrentControlSet\\Control\\Terminal Server"))
      (void)checker::ReadRegistryInteger(sys, **key, "GlassSessionId");
    (void)sys.OwnSessionId();
    steps.Mark("registry");
    if (!listUrl.empty()) {
      hop.deadline = Clock::now() + std::chrono::seconds(30);
      (void)sys.WallClockSeconds();
      (void)sys.HttpGet(hop);
      steps.Mark("fetch");
    }
    Marker(sys, "banapp.zel");
    steps.Mark("marker");
    auto ids = sys.EnumProcessIds(1024);
    steps.Mark("enum");
    auto snapshot = sys.ProcessSnapshot();
    steps.Mark("snapshot");
    lookups = 0;
    processes = ids ? ids->size() : 0;
    if (snapshot)
      for (const auto& e : *snapshot)
        if (base::Lower(e.exeName) == banned) {
          (void)sys.ProcessAccount(e.pid);
          ++lookups;
        }
    steps.Mark("users");
    steps.ms["total"].push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  // A step made several times in a round counts with its sum per round.
  std::printf("{\"rounds\":%d,\"processes\":%zu,\"lookups\":%zu", rounds, processes, lookups);
  for (auto& [name, values] : steps.ms) {
    std::size_t per = values.size() / static_cast<std::size_t>(rounds);
    std::vector<double> sums;
    for (std::size_t i = 0; i + per <= values.size(); i += per) {
      double s = 0;
      for (std::size_t j = 0; j < per; ++j) s += values[i + j];
      sums.push_back(s);
    }
    std::printf(",\"%s\":%.3f", name.c_str(), Median(sums));
  }
  std::printf("}\n");
  return 0;
}
