// Virtual machine probe: the name of the first video controller that WMI
// reports, and in a build with signals the rule of vm_signals.h over it and
// the CPU, firmware and device signals.
#include <mutex>

#include "checker/checks.h"
#include "checker/text.h"
#include "checker/vm_signals.h"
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

Verdict isRunningInVM(System& sys, const base::Switches& switches, VmSignalCache* signals) {
  if (CheckOff(sys, switches, kVmSwitch)) return {};

  Result<std::vector<std::string>> gpuinfo = VideoControllerNames(sys);
  if (gpuinfo && gpuinfo->empty()) {
    // A machine without any video controller is not judged; the check goes on.
    gpuinfo = Fail("the query returned no video controller");
  }
  if (!gpuinfo) {
    base::LogLine("wmi vm is not found: ", gpuinfo.error().text);
    if (!signals) return {false, gpuinfo.error()};
  } else {
    const std::string& name = gpuinfo->front();
    base::LogLine("GPU:=", name);
    const std::string_view rule = VmNameRule(name);
    if (rule == "exempt") base::LogLine("is special gpu: ", name);
    if (!signals) {
      if (rule.empty() || rule == "exempt") return {};
      base::LogLine("is in vm");
      return {true, std::nullopt};
    }
  }

  // The video controller is one signal among the others. Every signal is
  // read, also when an earlier one would decide, so the log line names them all.
  Result<std::string> first = gpuinfo ? Result<std::string>(gpuinfo->front()) : std::unexpected(gpuinfo.error());
  const VmJudgement judgement = JudgeVm({std::move(first), ReadCpuSignals(sys), signals->Get(sys)});
  base::LogLine("vm signals:", ReadingsText(judgement));
  if (judgement.vm()) {
    base::LogLine("is in vm, decided by", DecisionText(judgement));
    return {true, std::nullopt};
  }
  base::LogLine("not in vm:", DecisionText(judgement));
  if (!gpuinfo) return {false, gpuinfo.error()};
  return {};
}

}  // namespace checker
