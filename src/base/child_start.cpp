#include "base/child_start.h"

#include <algorithm>

#include "base/command_line.h"

namespace base {

std::expected<ChildPlan, std::uint32_t> PlanChild(const ChildOptions& o) {
  // The program's path in quotes, as the system reads the first token; a
  // path can hold no quote of its own.
  if (o.program.empty() || o.program.find_first_of(std::string_view("\"\0", 2)) != std::string::npos)
    return std::unexpected(kErrorInvalidParameter);
  if (o.verbatimTail.find('\0') != std::string::npos) return std::unexpected(kErrorInvalidParameter);
  const auto args = BuildCommandLine("", o.args);
  if (!args) return std::unexpected(args.error());
  ChildPlan plan;
  plan.commandLine = "\"" + o.program + "\"";
  // BuildCommandLine's line starts with the empty program, quoted: "".
  plan.commandLine.append(*args, 2, std::string::npos);
  if (!o.verbatimTail.empty()) plan.commandLine.append(" ").append(o.verbatimTail);

  plan.call = o.token ? ChildCall::CreateProcessAsUser : ChildCall::CreateProcess;
  plan.flags = kCreateNoWindow;
  if (o.environment) plan.flags |= kCreateUnicodeEnvironment;
  if (o.suspended) plan.flags |= kCreateSuspended;
  if (o.breakawayFromJob) {
    plan.flags |= kCreateBreakawayFromJob;
    plan.retryWithoutBreakaway = true;
  }
  plan.useStdHandles = o.stdInput || o.stdOutput || o.stdError;
  // A handle named twice in the list makes the start fail: each once, in the order first named.
  const auto add = [&](void* h) {
    if (h && std::find(plan.inheritList.begin(), plan.inheritList.end(), h) == plan.inheritList.end())
      plan.inheritList.push_back(h);
  };
  for (void* h : {o.stdInput, o.stdOutput, o.stdError}) add(h);
  for (void* h : o.inherit) add(h);
  if (!plan.inheritList.empty()) plan.flags |= kExtendedStartupInfoPresent;
  return plan;
}

}  // namespace base
