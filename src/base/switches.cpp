/*
 * Decides whether a check or the exam lock is off, from a marker callback and a registry value
 * read through a supplied reader. Switches::Off asks the marker first and then the override, and
 * logs when the override decides. InForce uses the same test on the value but logs nothing, and
 * OverridesText formats its result.
 */
#include "base/switches.h"

#include "base/output.h"

namespace base {

namespace {

// What each override switches off, for its log line.
std::string_view What(Override o) {
  switch (o) {
    case Override::VmCheck: return "the virtual machine check";
    case Override::RdpCheck: return "the remote session check";
    case Override::BanAppCheck: return "the banned application check";
    case Override::ExamLock: return "the exam lock";
  }
  return "";
}

}  // namespace

std::string_view OverrideName(Override o) {
  switch (o) {
    case Override::VmCheck: return "VmCheck";
    case Override::RdpCheck: return "RdpCheck";
    case Override::BanAppCheck: return "BanAppCheck";
    case Override::ExamLock: return "ExamLock";
  }
  return "";
}

std::optional<std::uint32_t> DwordValue(const MachineValue& value) {
  if (value.type != kRegDword || value.data.size() != 4) return std::nullopt;
  std::uint32_t n = 0;
  // The bytes are little-endian, so the last is taken first: 01 00 00 00 gives 1. The cast keeps
  // bytes from 0x80 up from being sign-extended.
  for (std::size_t i = 4; i-- > 0;) n = n << 8 | static_cast<unsigned char>(value.data[i]);
  return n;
}

// An empty result from DwordValue does not equal 0, so a wrong type or size never switches
// anything off.
bool SwitchesOff(const std::optional<MachineValue>& value) { return value && DwordValue(*value) == 0u; }

std::optional<MachineValue> Switches::OverrideValue(Override o) const {
  // Calling an empty std::function would throw.
  if (!overrides_) return std::nullopt;
  return overrides_(OverrideName(o));
}

bool Switches::Off(Override o, const std::function<bool()>& markerPresent) const {
  // A present marker returns here, before the registry is read or a line logged.
  if (markerPresent && MarkersHonoured() && markerPresent()) return true;
  if (!SwitchesOff(OverrideValue(o))) return false;
  LogLine(std::string("override: HKLM\\Software\\Pellomar\\") + std::string(OverrideName(o)) + " is 0, so " +
          std::string(What(o)) + " is off");
  return true;
}

std::vector<Override> Switches::InForce() const {
  std::vector<Override> out;
  for (Override o : kOverrides)
    if (SwitchesOff(OverrideValue(o))) out.push_back(o);
  return out;
}

std::string OverridesText(const std::vector<Override>& inForce) {
  std::string text;
  for (Override o : inForce) {
    if (!text.empty()) text += ", ";
    text += OverrideName(o);
    text += "=0";
  }
  return text;
}

}  // namespace base
