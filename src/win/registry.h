#pragma once
// The machine's values of ours under HKLM\Software\Pellomar.
#include <optional>
#include <string_view>

#include "base/switches.h"

namespace win {

// One value of HKLM\Software\Pellomar (the overrides, AgentDesktop,
// HttpHosts, the diagnosis's URL) from the 64-bit view, or nothing when the
// key or the value is missing or cannot be read. Every read of the key goes
// through it. A value over 64 KiB is reported as that many 0xFF bytes, so it
// never reads as a setting.
std::optional<base::MachineValue> ReadMachineValue(std::string_view name);

}  // namespace win
