// Banned process scan: running processes whose image names stand on the list.
#include <algorithm>
#include <cstdio>

#include "checker/checks.h"
#include "checker/text.h"
#include "base/output.h"

namespace checker {

namespace {

constexpr std::size_t kFirstCapacity = 1024;

}  // namespace

std::set<std::string> BannedNames(std::string_view apps) {
  std::set<std::string> names;
  size_t start = 0;
  for (;;) {
    size_t end = apps.find(';', start);
    std::string_view piece = apps.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos) names.insert(ToLowerUtf8(TrimSpace(piece.substr(0, eq))));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

std::string NormalisedName(std::string_view oriName) {
  std::string lower = ToLowerUtf8(oriName);
  return std::string(WithoutExe(TrimSpace(lower)));
}

std::string ResultKey(std::string_view oriName) { return std::string(WithoutExe(TrimSpace(oriName))); }

std::string UserText(const TokenAccount& account) {
  if (!account.tokenRead) return "";
  if (!account.accountFound) return "\\";
  return account.domain + "\\" + account.name;
}

std::string PrintedMap(const FinalMap& map) {
  std::string out = "map[";
  bool firstKey = true;
  for (const auto& [key, pids] : map) {
    if (!firstKey) out += ' ';
    firstKey = false;
    out += key;
    out += ":[";
    for (size_t i = 0; i < pids.size(); ++i) {
      if (i) out += ' ';
      out += std::to_string(pids[i]);
    }
    out += ']';
  }
  out += ']';
  return out;
}

Result<std::vector<std::int32_t>> ProcessIds(System& sys) {
  // EnumProcesses gives no count of its own: a full buffer may have cut the
  // list short, so the buffer grows until the ids leave room to spare.
  std::size_t capacity = kFirstCapacity;
  for (;;) {
    auto ids = sys.EnumProcessIds(capacity);
    if (!ids || ids->size() < capacity) return ids;
    capacity *= 2;
  }
}

Result<ProcessList> listProcess(System& sys) {
  auto ids = ProcessIds(sys);
  if (!ids) return std::unexpected(ids.error());

  // One snapshot for the whole scan, taken right after the listing.
  ProcessList list{std::move(*ids), std::map<std::int32_t, std::string>{}};
  auto snapshot = sys.ProcessSnapshot();
  if (snapshot) {
    for (auto& entry : *snapshot) list.names->emplace(entry.pid, std::move(entry.exeName));
  } else {
    list.names = std::unexpected(snapshot.error());
  }
  std::sort(list.ids.begin(), list.ids.end());
  return list;
}

Result<std::string> OriginalNameCache::Lookup(System& sys, const ImageFile& file) {
  auto key = std::make_pair(file.path, file.writeTime);
  {
    std::lock_guard lock(mu_);
    if (auto it = names_.find(key); it != names_.end()) return it->second;
  }
  auto name = sys.OriginalFilename(file.path);
  if (!name) return name;
  std::lock_guard lock(mu_);
  if (names_.size() >= kMaxEntries) names_.clear();
  names_.emplace(std::move(key), *name);
  return name;
}

ScanResult haveBannedAPP(System& sys, std::string_view apps, const base::Switches& switches,
                         OriginalNameCache* originalNames) {
  if (CheckOff(sys, switches, kBanAppSwitch)) return {};

  auto list = listProcess(sys);
  if (!list) return {true, "list process error:" + list.error().text, {}};

  std::set<std::string> banned = BannedNames(apps);
  FinalMap finalMap;
  for (std::int32_t pid : list->ids) {
    std::string oriName;
    if (!list->names) {
      base::LogLine("kill error: ", list->names.error().text);
      continue;
    }
    auto it = list->names->find(pid);
    if (it == list->names->end()) {
      base::LogLine("kill error: ", "no process with id " + std::to_string(pid) + " in the process snapshot");
      continue;
    }
    oriName = it->second;
    // The OriginalFilename that put a process on the list whose image name
    // is not on it (a renamed executable).
    std::string original;
    if (!banned.contains(NormalisedName(oriName))) {
      if (originalNames == nullptr) continue;
      // A process that cannot be opened, or whose file cannot be read, is
      // judged by its image name alone.
      auto file = sys.ProcessImageFile(pid);
      if (!file) continue;
      auto name = originalNames->Lookup(sys, *file);
      if (!name || name->empty() || !banned.contains(NormalisedName(*name))) continue;
      original = std::move(*name);
    }
    std::string username = UserText(sys.ProcessAccount(pid));
    if (original.empty()) {
      base::ConsoleLine("ZZZZZZZZZZZZZZZZZZ:", oriName, "ZZZZ", username);
      finalMap[ResultKey(oriName)].push_back(pid);
    } else {
      base::ConsoleLine("ZZZZZZZZZZZZZZZZZZ:", oriName, "ZZZZ", username, "OriginalFilename:", original);
      finalMap[ResultKey(original)].push_back(pid);
    }
  }
  base::ConsoleLine("finalMapfinalMapfinalMap:", PrintedMap(finalMap));
  if (finalMap.empty()) return {};
  return {true, "", std::move(finalMap)};
}

}  // namespace checker
