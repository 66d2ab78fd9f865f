#pragma once
// The registry of the exam lock's policies: the candidate's hive under
// HKEY_USERS, the machine's, and the site's choices under HKLM\Software\Pellomar.
#include <memory>

#include "agent/policies.h"

namespace win {

// The registry as the service (LocalSystem) reaches it.
std::unique_ptr<agent::PolicyRegistry> MakePolicyRegistry();

}  // namespace win
