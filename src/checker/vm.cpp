// Virtual machine probe: the name of the first video controller that WMI reports.
#include <mutex>

#include "checker/checks.h"
#include "checker/text.h"
#include "base/output.h"
#include "base/temp_dir.h"

namespace checker {

namespace {

// Serialises every WMI query of the process, from before COM is set up
// until after it is released (the adapter does both within the call).
std::mutex g_wmiMutex;

// Virtual display adapters of physical machines, compared whole and case-sensitive.
constexpr std::string_view kExemptNames[] = {"Virtual Display Device", "Honor Virtual Display Device"};

}  // namespace

Result<std::vector<std::string>> VideoControllerNames(System& sys) {
  Result<std::vector<WmiName>> rows;
  {
    std::lock_guard lock(g_wmiMutex);
    rows = sys.VideoControllerRows();
  }
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::string> names;
  for (WmiName& row : *rows) {
    if (row.getResult < 0) return Fail("a Win32_VideoController row has no property Name");
    names.push_back(row.isString ? std::move(row.text) : std::string());
  }
  return names;
}

std::string_view VmNameRule(std::string_view name) {
  std::string lower = ToLowerUtf8(name);
  std::string_view rule = lower.find("vmware") != std::string::npos    ? "vmware"
                          : lower.find("virtual") != std::string::npos ? "virtual"
                                                                       : "";
  if (rule.empty()) return rule;
  for (std::string_view exempt : kExemptNames)
    if (name == exempt) return "exempt";
  return rule;
}

Verdict isRunningInVM(System& sys, const base::Switches& switches) {
  if (CheckOff(sys, switches, kVmSwitch)) return {};

  Result<std::vector<std::string>> gpuinfo = VideoControllerNames(sys);
  if (gpuinfo && gpuinfo->empty()) {
    // A machine without any video controller is not judged; the check goes on.
    gpuinfo = Fail("the query returned no video controller");
  }
  if (!gpuinfo) {
    base::LogLine("wmi vm is not found: ", gpuinfo.error().text);
    return {false, gpuinfo.error()};
  }

  const std::string& name = gpuinfo->front();
  base::LogLine("GPU:=", name);
  const std::string_view rule = VmNameRule(name);
  if (rule.empty()) return {};
  if (rule == "exempt") {
    base::LogLine("is special gpu: ", name);
    return {};
  }
  base::LogLine("is in vm");
  return {true, std::nullopt};
}

}  // namespace checker
