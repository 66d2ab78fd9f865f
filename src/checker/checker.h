#pragma once
// The entry checks' wiring: the process set-up, the "/check" routes and the
// handlers behind them. Everything a handler uses is bound here, when the
// routes are registered; the rules below never look anything up.
#include <memory>

#include "checker/checks.h"
#include "checker/vm_signals.h"
#include "service/router.h"

namespace checker {

// What the "/check" handlers use, for as long as the routes are served.
struct Deps {
  System& system;
  BanListCache& banList;
  Settings settings;
  int processors = 0;  // taken once at start (SetupProcess)
  // The scan's OriginalFilename cache; null unless the build matches original
  // file names (PELLOMAR_MATCH_ORIGINAL_NAME).
  OriginalNameCache* originalNames = nullptr;
  // As the Windows service: the remote-session probe of the caller's session,
  // in place of this process's own; and the session in which a forced close
  // may end programs (nothing: none). Empty when the program runs by hand.
  std::function<Verdict(const service::Context&)> callerRemoteSession = {};
  std::function<std::optional<std::uint32_t>(const service::Context&)> closeSession = {};
  // The firmware and device signals of the virtual machine check, read once
  // for the process (used when settings.vmSignals is on).
  std::shared_ptr<VmSignalCache> vmSignals = std::make_shared<VmSignalCache>();
};

// The settings of this build (PELLOMAR_EXAM_KEY and the others).
Settings BuildSettings(base::MachineValueReader overrides = {});

// Called once when the process starts, before the banner. Returns the
// processor count of the machine information, taken now once for all.
int SetupProcess(System& system);
// Registers the "/check" routes.
void SetupRouter(service::Router& router, const Deps& deps);

// The scan's map as the canenter answer's "app" member: JSON with the keys in
// byte order and the ids as numbers.
std::string JsonMap(const FinalMap& map);

// The handlers.
void checkCanEnter(service::Context& c, const Deps& deps);       // GET /check/canenter
// POST /check/forceclosebannedapp. Without a scope (the program run by the
// candidate), taskkill ends the processes with the candidate's own rights.
// With a scope (the Windows service), the service ends a process itself, and
// only one of the scope's session that is not critical and that the
// session's user could end, or that is a banned program of a list the banned
// list cache holds fresh (forceclose.h, CloseInScope). No session: nothing
// is ended.
struct CloseScope {
  std::optional<std::uint32_t> session;
  const BanListCache* banList = nullptr;        // none: no program counts as banned
  OriginalNameCache* originalNames = nullptr;  // none: the image name alone is matched
};
void forceCloseBannedAPP(service::Context& c, System& sys, const std::optional<CloseScope>& scope = std::nullopt);
void wininfo(service::Context& c, System& sys, int processors);   // GET /check/wininfo

}  // namespace checker
