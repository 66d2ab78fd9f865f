#include "base/switches.h"

#include "base/output.h"

namespace base {

namespace {

constexpr std::uint32_t kRegDword = 4;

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

bool SwitchesOff(const std::optional<MachineValue>& value) {
  return value && value->type == kRegDword && value->data == std::string_view("\0\0\0\0", 4);
}

bool Switches::Overridden(Override o) const {
  if (!overrides_ || !SwitchesOff(overrides_(OverrideName(o)))) return false;
  LogLine(std::string("override: HKLM\\Software\\Pellomar\\") + std::string(OverrideName(o)) + " is 0, so " +
          std::string(What(o)) + " is off");
  return true;
}

std::vector<Override> Switches::InForce() const {
  std::vector<Override> out;
  if (!overrides_) return out;
  for (Override o : kOverrides)
    if (SwitchesOff(overrides_(OverrideName(o)))) out.push_back(o);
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
