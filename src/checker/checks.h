#pragma once
// The entry checks behind GET /check/canenter: the two machine probes, the
// banned-application list source and the banned process scan. They reach the
// operating system only through the System they are given, and return data;
// the handler (checker.h) turns it into an answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/switches.h"
#include "base/temp_dir.h"
#include "checker/error.h"
#include "checker/system.h"

namespace checker {

// The build's settings the entry checks use.
struct Settings {
  std::string_view examKey;            // the token cipher's key
  std::string_view banAppKey;          // sent with the banned-list request
  std::string_view defaultExamServer;  // when the client names no exam server
  std::chrono::seconds fetchTimeout;   // bound on one whole list fetch
  base::Markers markers = base::Markers::Honoured;  // vm.zel, rdp.zel, banapp.zel
  base::MachineValueReader overrides;                // HKLM\Software\Pellomar; none when empty
  // As the Windows service: the list fetch uses the machine's WinHTTP proxy
  // setting and never reads a user's proxy variables.
  bool machineProxy = false;
  bool vmSignals = false;  // the virtual machine check judges CPU, firmware and device signals too
  // What switches the checks off: the markers, as the build treats them, and the overrides.
  base::Switches Switches() const { return {markers, overrides}; }
};

// What switches one check off: its marker file and its override.
struct CheckSwitch {
  std::string_view marker;
  base::Override override;
  bool showsMarkerPath = false;  // a console line names the marker's path first (in a build that honours markers)
};
inline constexpr CheckSwitch kVmSwitch{"vm.zel", base::Override::VmCheck};
inline constexpr CheckSwitch kRdpSwitch{"rdp.zel", base::Override::RdpCheck};
inline constexpr CheckSwitch kBanAppSwitch{"banapp.zel", base::Override::BanAppCheck, true};
// Whether the check is off before it runs (base::Switches::Off), its marker
// looked for in the temporary directory.
bool CheckOff(System& sys, const base::Switches& switches, const CheckSwitch& check);

// A probe's verdict together with its error value.
struct Verdict {
  bool value = false;
  std::optional<Error> error;
};

// --- virtual machine probe
class VmSignalCache;
// The check is off when the marker vm.zel is present (in a build that
// honours markers) or the override VmCheck is 0. With signals (a build with
// PELLOMAR_VM_SIGNALS), the CPU, firmware and device signals are judged
// beside the video controller (vm_signals.h): any of them can make the
// machine a virtual one, a failed WMI query no longer lets it pass unjudged,
// and a verdict of `vm` carries no error.
Verdict isRunningInVM(System& sys, const base::Switches& switches = {}, VmSignalCache* signals = nullptr);
// The Name of every video controller WMI reports, in its order ("" for a null
// Name), queried under the process's one WMI lock. A row without the property
// Name fails the query.
Result<std::vector<std::string>> VideoControllerNames(System& sys);
// Which rule a video controller's name meets: "vmware" or "virtual" when
// its lower-cased name holds that word, "exempt" when it is also one of the
// virtual display adapters of physical machines, "" when neither word.
std::string_view VmNameRule(std::string_view name);

// --- remote session probe
// The check is off when the marker rdp.zel is present (in a build that
// honours markers) or the override RdpCheck is 0.
// As the Windows service, the probe of this process says nothing of the
// candidate: `inCallerSession`, when given, runs in its place once the
// switches have not turned the check off.
Verdict isRDPConnected(System& sys, const base::Switches& switches = {},
                       const std::function<Verdict()>& inCallerSession = {});
// The keys the remote session probe reads (under HKEY_LOCAL_MACHINE).
inline constexpr std::string_view kTerminalServerKey = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server";
inline constexpr std::string_view kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// The two registry reads: an integer from REG_DWORD (4 bytes) or REG_QWORD
// (8 bytes), a text from REG_SZ or REG_EXPAND_SZ (not expanded). A failed
// query's error text comes from sys.
Result<std::uint64_t> ReadRegistryInteger(System& sys, RegistryKey& key, std::string_view name);
Result<std::string> ReadRegistryText(System& sys, RegistryKey& key, std::string_view name);

// --- banned-application list source
enum class ListKind { List, FetchFailure, NotFound, ErrorAnswer };
struct BanListOutcome {
  ListKind kind = ListKind::List;
  std::string apps;  // ListKind::List
  Error error;       // ListKind::FetchFailure
};
// The list last fetched from each exam server and when, kept for 1800
// seconds; one cache for the process, shared by every request. An entry
// serves only checks that name the same base URL, so a list from a server a
// candidate names never answers for the exam server. At most kMaxEntries
// base URLs are kept; a new one drops the one stored longest ago.
class BanListCache {
 public:
  static constexpr std::size_t kMaxEntries = 16;
  static constexpr std::int64_t kFreshSeconds = 1800;
  struct Entry {
    std::int64_t timestamp = 0;  // wall-clock seconds of the fetch
    std::string data;
    // Whether the entry still serves at NOW (wall-clock seconds): it holds a
    // list fetched at most kFreshSeconds ago; a fetch "in the future" (the
    // clock was set back) counts as fresh.
    bool FreshAt(std::int64_t now) const;
  };
  // The entry of this base URL; an empty one (timestamp 0, no data) when none is kept.
  Entry Get(std::string_view baseUrl) const;
  void Put(std::string_view baseUrl, Entry entry);
  // The lists of every base URL that are fresh at NOW, oldest stored first.
  std::vector<std::string> FreshLists(std::int64_t now) const;

 private:
  mutable std::mutex mu_;  // held only to copy or replace an entry
  std::vector<std::pair<std::string, Entry>> entries_;  // by base URL, the one stored longest ago first
};
// What the last request of a list fetch saw (for the diagnosis).
struct FetchTrace {
  std::string url;     // without its query
  int status = 0;      // 0: no answer
  std::size_t bytes = 0;
};
// Plain http only from a loopback host or one named in the machine value
// HttpHosts (url.h), read through settings.overrides, so never from HKCU or
// the environment; each hop it lets through writes kPlainHttpLine.
BanListOutcome loadBanList(System& sys, BanListCache& cache, const Settings& settings, std::string_view domain,
                           FetchTrace* trace = nullptr);
inline constexpr std::string_view kPlainHttpLine = "plain http allowed: HKLM\\Software\\Pellomar\\HttpHosts names";
// The cause text of a WinHTTP error: winhttp.dll's own text where it has one,
// else what the code means with the system error text of the code.
std::string HttpErrorText(System& sys, std::uint32_t code);
// Sorts an answer body: NotFound, ErrorAnswer or List.
ListKind ClassifyListAnswer(std::string_view body);

// --- banned process scan
using FinalMap = std::map<std::string, std::vector<std::int32_t>>;
// found: the machine may not enter, because banned processes run (banned) or
// because the processes could not be listed (listError).
struct ScanResult {
  bool found = false;
  std::string listError;  // "list process error:..." when listing failed
  FinalMap banned;        // result key to process ids
};
// The OriginalFilename of executables' version resources, read once per
// path and last write time and kept for the life of the process (a file
// replaced at the same path has a new write time, so it is read anew). Used
// by the scan when the build matches original file names
// (PELLOMAR_MATCH_ORIGINAL_NAME); shared by concurrent scans, its lock held
// only to look up or store an entry, never while a file is read.
class OriginalNameCache {
 public:
  // The file's OriginalFilename ("" for none), or the error of reading it;
  // errors are not kept, so the next scan tries again.
  Result<std::string> Lookup(System& sys, const ImageFile& file);
  // More distinct files than this, and the cache starts again empty.
  static constexpr std::size_t kMaxEntries = 4096;

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::uint64_t>, std::string> names_;
};
// With originalNames, a process whose image name is not on the list still
// counts when its executable's OriginalFilename is (same lower-casing and
// ".exe" rules): it is reported under that name's result key, and its console
// line names both names.
// The check is off when the marker banapp.zel is present (in a build that
// honours markers) or the override BanAppCheck is 0.
ScanResult haveBannedAPP(System& sys, std::string_view apps, const base::Switches& switches = {},
                         OriginalNameCache* originalNames = nullptr);

// The process ids in ascending order, and the snapshot taken right after
// listing them (pid to image name), or the snapshot's error.
struct ProcessList {
  std::vector<std::int32_t> ids;
  Result<std::map<std::int32_t, std::string>> names;
};
Result<ProcessList> listProcess(System& sys);
// Every process id EnumProcesses reports, its buffer grown until all fit.
Result<std::vector<std::int32_t>> ProcessIds(System& sys);

std::set<std::string> BannedNames(std::string_view apps);
std::string NormalisedName(std::string_view oriName);
std::string ResultKey(std::string_view oriName);
std::string UserText(const TokenAccount& account);
std::string PrintedMap(const FinalMap& map);

}  // namespace checker
