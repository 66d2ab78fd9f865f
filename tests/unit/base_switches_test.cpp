// The machine's overrides: which values switch a check off, and their log lines.
#include <gtest/gtest.h>

#include <map>

#include "base/switches.h"
#include "support/output_capture.h"

namespace {

using base::MachineValue;
using base::Override;

std::string Dword(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST(Overrides, OnlyADwordOfZeroSwitchesACheckOff) {
  struct Case {
    const char* what;
    std::optional<MachineValue> value;
    bool off;
  } cases[] = {
      {"REG_DWORD 0", MachineValue{4, Dword(0)}, true},
      {"REG_DWORD 1", MachineValue{4, Dword(1)}, false},
      {"REG_DWORD 0x100", MachineValue{4, Dword(0x100)}, false},
      {"no value", std::nullopt, false},
      {"REG_SZ \"0\"", MachineValue{1, std::string("0\0", 2)}, false},
      {"REG_QWORD 0", MachineValue{11, std::string(8, '\0')}, false},
      {"REG_BINARY of four zero bytes", MachineValue{3, std::string(4, '\0')}, false},
      {"REG_DWORD of the wrong size", MachineValue{4, std::string(3, '\0')}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(base::SwitchesOff(c.value), c.off) << c.what;
}

TEST(Overrides, ReadEachTimeWithOneLogLinePerCheckSwitchedOff) {
  std::map<std::string, MachineValue, std::less<>> machine;
  std::vector<std::string> reads;
  base::Switches switches(base::Markers::Ignored, [&](std::string_view name) -> std::optional<MachineValue> {
    reads.emplace_back(name);
    auto it = machine.find(name);
    if (it == machine.end()) return std::nullopt;
    return it->second;
  });
  support::OutputCapture out;
  EXPECT_FALSE(switches.Overridden(Override::VmCheck));
  machine["VmCheck"] = {4, Dword(0)};  // set by policy while the service runs
  EXPECT_TRUE(switches.Overridden(Override::VmCheck));
  EXPECT_FALSE(switches.Overridden(Override::ExamLock));
  EXPECT_EQ(reads, (std::vector<std::string>{"VmCheck", "VmCheck", "ExamLock"}));
  EXPECT_EQ(out.Logs(), (std::vector<std::string>{
                            "override: HKLM\\Software\\Pellomar\\VmCheck is 0, so the virtual machine check is off"}));

  machine["ExamLock"] = {4, Dword(0)};
  machine["RdpCheck"] = {4, Dword(2)};
  EXPECT_EQ(base::OverridesText(switches.InForce()), "VmCheck=0, ExamLock=0");
}

TEST(Overrides, ABuildWithoutAReaderHasNone) {
  base::Switches markersOnly = base::Markers::Honoured;
  EXPECT_TRUE(markersOnly.MarkersHonoured());
  EXPECT_FALSE(markersOnly.Overridden(Override::BanAppCheck));
  EXPECT_TRUE(markersOnly.InForce().empty());
}

}  // namespace
