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

// One registry value as read: its REG_* type and its bytes.
struct MachineValue {
  std::uint32_t type = 0;
  std::string data;
};
// Reads HKLM\Software\Pellomar\NAME; nothing when the key or the value is
// missing or cannot be read.
using MachineValueReader = std::function<std::optional<MachineValue>(std::string_view name)>;

// Off only for a REG_DWORD whose value is 0; any other value, type or size,
// or no value, leaves the check on.
bool SwitchesOff(const std::optional<MachineValue>& value);

class Switches {
 public:
  // Implicit from Markers: a caller that has no overrides passes the markers alone.
  Switches(Markers markers = Markers::Honoured, MachineValueReader overrides = {})
      : markers_(markers), overrides_(std::move(overrides)) {}

  Markers markers() const { return markers_; }
  bool MarkersHonoured() const { return markers_ == Markers::Honoured; }
  // Whether the override is set to 0 now. When it is, the log line saying
  // so is written (once per call: once per check or enter it switches off).
  bool Overridden(Override o) const;
  // The overrides set to 0 now, in the order of kOverrides.
  std::vector<Override> InForce() const;

 private:
  Markers markers_;
  MachineValueReader overrides_;
};

// "VmCheck=0, ExamLock=0" for the overrides given.
std::string OverridesText(const std::vector<Override>& inForce);

}  // namespace base
