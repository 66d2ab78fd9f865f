// The preamble of every entry check: its marker file, then its override.
#include "base/output.h"
#include "base/temp_dir.h"
#include "checker/checks.h"

namespace checker {

bool CheckOff(System& sys, const base::Switches& switches, const CheckSwitch& check) {
  return switches.Off(check.override, [&] {
    const std::string tempDir = sys.TempDir();
    if (check.showsMarkerPath) base::ConsoleLine(base::MarkerPath(tempDir, check.marker));
    return base::MarkerPresent(tempDir, check.marker, [&](const std::string& p) { return sys.WholeFileReadable(p); });
  });
}

}  // namespace checker
