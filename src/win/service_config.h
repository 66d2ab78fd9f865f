#pragma once
// The service's own settings in the Service Control Manager.
#include <vector>

#include "checker/error.h"

namespace win {

// Made sure of at every start: the service's access rules
// (agent::kServiceSddl) and a restart after a failure (1 s, 1 s, then 5 s; the
// count starts again after a day), also when it ends with an error status
// rather than a crash. Returns what could not be set, one error each (its
// text "CALL: TEXT", for the log); empty when all was set.
std::vector<checker::Error> ConfigureService();

}  // namespace win
