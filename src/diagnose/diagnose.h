#pragma once
// pellomar.exe --diagnose [BASE_URL]: what each entry check and the exam lock
// see on this desktop, as plain text support staff can paste. It changes
// nothing: no taskbar is hidden or shown, no process is closed, no list is
// kept, and it does not listen, so it runs beside a serving service.
#include <string>
#include <string_view>

#include "base/switches.h"
#include "checker/checks.h"

namespace checker {
class System;
}
namespace exam {
class System;
}

namespace diagnose {

struct Inputs {
  checker::System& checker;
  exam::System& exam;
  const checker::Settings& settings;         // the build's, with the machine's overrides
  checker::OriginalNameCache* originalNames;  // when the build matches original file names
  std::string_view baseUrl;                   // the exam server to fetch from; empty: the build's default
};

// Runs every probe (each writes its usual log lines) and returns the report.
std::string Report(const Inputs& in);

}  // namespace diagnose
