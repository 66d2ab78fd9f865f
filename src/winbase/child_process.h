#pragma once
// The one way our programs start another process (the service's agents, the
// forced close's system programs, the launcher's service): the options of
// base/child_start.h, planned there and carried out here.
#include <windows.h>

#include <cstdint>
#include <expected>
#include <string>

#include "base/child_start.h"
#include "winbase/error.h"
#include "winbase/handles.h"

namespace winbase {

struct Child {
  unique_handle process;
  unique_handle thread;  // suspended when the options asked for it
  std::uint32_t id = 0;
  std::string commandLine;  // UTF-8, as the child got it
};

// Starts the child by base::PlanChild's plan (as the token's user when one is
// given); the child inherits exactly the plan's handles. On failure the
// error's text is "CALL: TEXT" of the call that failed, or the text of
// ERROR_INVALID_PARAMETER alone when no command line can be built.
std::expected<Child, Error> StartChild(const base::ChildOptions& options);

}  // namespace winbase
