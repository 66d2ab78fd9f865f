#pragma once
// What switches a single check or the exam lock off, for support staff: the
// marker files in the user's temporary directory (in a build that honours
// them), and the machine's overrides, DWORD values under
// HKLM\Software\Pellomar that only administrators can write (Group Policy
// Preferences push them like any machine setting). Overrides are read each
// time a check or an enter asks, so a change needs no restart.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/temp_dir.h"

namespace base {

enum class Override { VmCheck, RdpCheck, BanAppCheck, ExamLock };
inline constexpr Override kOverrides[] = {Override::VmCheck, Override::RdpCheck, Override::BanAppCheck,
                                          Override::ExamLock};
// The value's name: "VmCheck", "RdpCheck", "BanAppCheck", "ExamLock".
std::string_view OverrideName(Override o);
// The registry key the overrides live in (under HKEY_LOCAL_MACHINE).
inline constexpr std::string_view kOverridesKey = "Software\\Pellomar";

// The registry type REG_DWORD, as Windows numbers it: the one type an override has.
inline constexpr std::uint32_t kRegDword = 4;

// One registry value as read: its REG_* type and its bytes.
struct MachineValue {
  std::uint32_t type = 0;
  std::string data;
};
// The number a REG_DWORD of exactly 4 bytes holds; nothing for any other type or size.
std::optional<std::uint32_t> DwordValue(const MachineValue& value);

// The one operating-system operation of the overrides, used by every check
// and by the exam lock (win::ReadMachineValue): HKLM\Software\Pellomar\NAME;
// nothing when the key or the value is missing or cannot be read.
using MachineValueReader = std::function<std::optional<MachineValue>(std::string_view name)>;

// Off only for a REG_DWORD whose value is 0; any other value, type or size,
// or no value, leaves the check on.
bool SwitchesOff(const std::optional<MachineValue>& value);

class Switches {
 public:
  // Implicit from Markers: a caller that has no overrides passes the markers alone.
  Switches(Markers markers = Markers::Honoured, MachineValueReader overrides = {})
      : markers_(markers), overrides_(std::move(overrides)) {}

  bool MarkersHonoured() const { return markers_ == Markers::Honoured; }
  // The override's value as the machine holds it now; nothing when it is not
  // set or there is no reader. Only reads.
  std::optional<MachineValue> OverrideValue(Override o) const;
  // Whether a check (or the lock) is off before it runs: its marker is
  // present, in a build that honours markers (markerPresent is asked only
  // then; none for no marker), or else its override is 0 now, which writes
  // the log line saying so (once per call: once per check or enter it
  // switches off).
  bool Off(Override o, const std::function<bool()>& markerPresent) const;
  // Off by the override alone, for a caller whose marker follows a rule of
  // its own (the exam lock's debug marker).
  bool Overridden(Override o) const { return Off(o, nullptr); }
  // The overrides set to 0 now, in the order of kOverrides. Only reads.
  std::vector<Override> InForce() const;

 private:
  Markers markers_;
  MachineValueReader overrides_;
};

// "VmCheck=0, ExamLock=0" for the overrides given.
std::string OverridesText(const std::vector<Override>& inForce);

}  // namespace base
