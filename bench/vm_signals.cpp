// The virtual machine check's added signals beside the WMI query it already
// makes, each read through the real Windows adapters and judged as the check
// does. Prints one table: the median of each read over ROUNDS rounds, and
// what one check costs with the signals (CPUID at every check, the firmware
// and devices kept after the first) against the WMI query alone.
//   bench_vm_signals.exe ROUNDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "checker/checks.h"
#include "checker/system.h"
#include "checker/vm_signals.h"
#include "win/wiring.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double MedianMs(int rounds, const std::function<void()>& step) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto begin = Clock::now();
    step();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  return Median(ms);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int rounds = argc > 1 ? std::max(1, static_cast<int>(std::wcstol(argv[1], nullptr, 10))) : 20;
  checker::System& sys = win::CheckerSystem();
  sys.DeclareSystemLibraries();

  const checker::FirmwareSignals firmware = checker::ReadFirmwareSignals(sys);
  auto state = [](bool read) { return read ? "read" : "not read here"; };
  struct Row {
    const char* what;
    double ms;
    std::string note;
  };
  checker::VmSignalCache cache;
  (void)cache.Get(sys);  // as after the first check of the process
  const double wmi = MedianMs(rounds, [&] { (void)checker::VideoControllerNames(sys); });
  const Row rows[] = {
      {"WMI video controllers (every check)", wmi, "the check's own query"},
      {"CPUID, 4 leaves (every check)", MedianMs(rounds, [&] { (void)checker::ReadCpuSignals(sys); }), "read"},
      {"SMBIOS (once per process)",
       MedianMs(rounds, [&] { (void)checker::ParseSmbios(sys.FirmwareTable(checker::kFirmwareRsmb, 0).value_or("")); }),
       state(firmware.smbios.has_value())},
      {"ACPI OEM ids (once per process)", MedianMs(rounds, [&] {
         auto ids = sys.FirmwareTableIds(checker::kFirmwareAcpi);
         if (ids)
           for (std::uint32_t id : checker::FirmwareTableIdList(*ids))
             (void)sys.FirmwareTable(checker::kFirmwareAcpi, id);
       }),
       state(firmware.acpiOemIds.has_value())},
      {"PCI devices present (once per process)", MedianMs(rounds, [&] { (void)sys.PresentDeviceIds("PCI"); }),
       state(firmware.pciVendors.has_value())},
      {"all signals, first check", MedianMs(rounds, [&] {
         (void)checker::ReadCpuSignals(sys);
         (void)checker::ReadFirmwareSignals(sys);
       }),
       ""},
      {"added per check after the first (CPUID, kept firmware, the rule)", MedianMs(rounds, [&] {
         (void)checker::JudgeVm({std::string("x"), checker::ReadCpuSignals(sys), cache.Get(sys)});
       }),
       "bound: 5 ms"},
  };
  std::printf("| %-66s | %9s | %-22s |\n", "read", "median ms", "note");
  std::printf("|%s|%s|%s|\n", std::string(68, '-').c_str(), std::string(11, '-').c_str(), std::string(24, '-').c_str());
  for (const Row& r : rows) std::printf("| %-66s | %9.3f | %-22s |\n", r.what, r.ms, r.note.c_str());
  return 0;
}
