#pragma once
// The entry checks behind GET /check/canenter: the two machine probes, the
// banned-application list source, the banned process scan and the handler.
// They reach the operating system only through the System given to
// SetupProcess.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "checker/error.h"
#include "checker/system.h"
#include "service/context.h"

namespace checker {

// The System that SetupProcess received.
System& CurrentSystem();

// A probe's verdict together with its error value.
struct Verdict {
  bool value = false;
  std::optional<Error> error;
};

// --- virtual machine probe
Verdict isRunningInVM();

// --- remote session probe
Verdict isRDPConnected();
// The two registry reads: an integer from REG_DWORD (4 bytes) or REG_QWORD
// (8 bytes), a text from REG_SZ or REG_EXPAND_SZ (not expanded).
Result<std::uint64_t> ReadRegistryInteger(RegistryKey& key, std::string_view name);
Result<std::string> ReadRegistryText(RegistryKey& key, std::string_view name);

// --- banned-application list source
enum class ListKind { List, FetchFailure, NotFound, ErrorAnswer };
struct BanListOutcome {
  ListKind kind = ListKind::List;
  std::string apps;  // ListKind::List
  Error error;       // ListKind::FetchFailure
};
BanListOutcome loadBanList(std::string_view domain);
// Sorts an answer body: NotFound, ErrorAnswer or List.
ListKind ClassifyListAnswer(std::string_view body);
// Empties the list cache (tests only).
void ResetBanListForTest();

// --- banned process scan
struct ScanResult {
  bool found = false;
  std::string detail;
};
ScanResult haveBannedAPP(std::string_view apps);

// The process ids in ascending order, and the snapshot taken right after
// listing them (pid to image name), or the snapshot's error.
struct ProcessList {
  std::vector<std::int32_t> ids;
  Result<std::map<std::int32_t, std::string>> names;
};
Result<ProcessList> listProcess();
// Every process id EnumProcesses reports, its buffer grown until all fit.
Result<std::vector<std::int32_t>> ProcessIds(System& sys);

using FinalMap = std::map<std::string, std::vector<std::int32_t>>;
std::set<std::string> BannedNames(std::string_view apps);
std::string NormalisedName(std::string_view oriName);
std::string ResultKey(std::string_view oriName);
std::string UserText(const TokenAccount& account);
std::string PrintedMap(const FinalMap& map);
std::string JsonMap(const FinalMap& map);

// --- the endpoint
void checkCanEnter(service::Context& c);

}  // namespace checker
