// The machine's overrides: which values switch a check off, and their log lines.
#include <gtest/gtest.h>

#include <map>

#include "base/switches.h"
#include "support/output_capture.h"

namespace {

using base::MachineValue;
using base::Override;

// Exercises the rules that switch a check off, with lambdas standing in for the registry and the
// marker lookup. Off asks for the marker first where markers are honoured and reads the override
// only if that did not decide; Overridden goes straight to the override. Dword packs a number into
// four bytes in the machine's own order, the form in which the reader hands over a REG_DWORD.
std::string Dword(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Type, size and number must all fit, and whatever else is found leaves the check on. The 0x100
// row has a zero low byte, so it fails if only the first byte is compared.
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
  // The number the diagnosis shows, only for a DWORD of 4 bytes.
  EXPECT_EQ(base::DwordValue({base::kRegDword, Dword(0x01020304)}), 0x01020304u);
  // Eight bytes under the DWORD type, and four bytes under another type, both give no number.
  EXPECT_EQ(base::DwordValue({base::kRegDword, std::string(8, '\0')}), std::nullopt);
  EXPECT_EQ(base::DwordValue({11, Dword(0)}), std::nullopt);
}

// The preamble of each check: the marker first, where the build honours
// markers; then the override, logged when it switches the check off.
TEST(Overrides, MarkerFirstWhereHonouredThenTheOverride) {
  struct Case {
    base::Markers markers;
    bool markerPresent;
    bool overrideZero;
    bool off;
    bool markerAsked;
    bool logged;
  } cases[] = {
      {base::Markers::Honoured, true, true, true, true, false},  // the marker decides: the override is not read
      {base::Markers::Honoured, false, true, true, true, true},
      {base::Markers::Honoured, false, false, false, true, false},
      {base::Markers::Ignored, true, false, false, false, false},
      {base::Markers::Ignored, true, true, true, false, true},
  };
  for (const auto& c : cases) {
    // Counts override reads, to show that a deciding marker keeps the reader from being called.
    int reads = 0;
    base::Switches switches(c.markers, [&](std::string_view) -> std::optional<MachineValue> {
      ++reads;
      if (!c.overrideZero) return std::nullopt;
      return MachineValue{base::kRegDword, Dword(0)};
    });
    bool asked = false;
    support::OutputCapture out;
    // The comma expression notes that the marker was asked for and then returns whether it is
    // present.
    EXPECT_EQ(switches.Off(Override::RdpCheck, [&] { return asked = true, c.markerPresent; }), c.off);
    EXPECT_EQ(asked, c.markerAsked);
    // The && binds before the ?:, so no read is expected only when the marker was asked for and
    // found. In the fourth row the marker exists but is ignored, so one read is expected.
    EXPECT_EQ(reads, c.markerAsked && c.markerPresent ? 0 : 1);
    EXPECT_EQ(out.Logs().size(), c.logged ? 1u : 0u);
  }
}

TEST(Overrides, ReadEachTimeWithOneLogLinePerCheckSwitchedOff) {
  // std::less<> lets find take the string_view without building a string first.
  std::map<std::string, MachineValue, std::less<>> machine;
  std::vector<std::string> reads;
  // The map is captured by reference, so a value set later in the test is seen by the next read.
  base::Switches switches(base::Markers::Ignored, [&](std::string_view name) -> std::optional<MachineValue> {
    reads.emplace_back(name);
    auto it = machine.find(name);
    if (it == machine.end()) return std::nullopt;
    return it->second;
  });
  support::OutputCapture out;
  EXPECT_FALSE(switches.Overridden(Override::VmCheck));
  machine["VmCheck"] = {4, Dword(0)};  // set by policy while the service runs
  // The same question now gets another answer, which would fail if the first, empty read were
  // remembered.
  EXPECT_TRUE(switches.Overridden(Override::VmCheck));
  EXPECT_FALSE(switches.Overridden(Override::ExamLock));
  EXPECT_EQ(reads, (std::vector<std::string>{"VmCheck", "VmCheck", "ExamLock"}));
  EXPECT_EQ(out.Logs(), (std::vector<std::string>{
                            "override: HKLM\\Software\\Pellomar\\VmCheck is 0, so the virtual machine check is off"}));

  machine["ExamLock"] = {4, Dword(0)};
  machine["RdpCheck"] = {4, Dword(2)};
  // RdpCheck holds 2, not 0, so it is not among the overrides in force.
  EXPECT_EQ(base::OverridesText(switches.InForce()), "VmCheck=0, ExamLock=0");
}

TEST(Overrides, ABuildWithoutAReaderHasNone) {
  // Markers converts to Switches implicitly; with no reader given, each override counts as not
  // set.
  base::Switches markersOnly = base::Markers::Honoured;
  EXPECT_TRUE(markersOnly.MarkersHonoured());
  EXPECT_FALSE(markersOnly.Overridden(Override::BanAppCheck));
  EXPECT_TRUE(markersOnly.InForce().empty());
}

}  // namespace
