#include "checker/checker.h"
#include "checker/machine_info.h"
#include "settings.h"

namespace checker {

Settings BuildSettings(base::MachineValueReader overrides) {
  // Each member by its name: a member added to Settings can never take another's value.
  return Settings{.examKey = settings::examKey,
                  .banAppKey = settings::banAppKey,
                  .defaultExamServer = settings::defaultExamServer,
                  .fetchTimeout = std::chrono::seconds(settings::fetchTimeoutSeconds),
                  .markers = settings::markers ? base::Markers::Honoured : base::Markers::Ignored,
                  .overrides = std::move(overrides),
                  .vmSignals = settings::vmSignals};
}

int SetupProcess(System& system) {
  // 1. The processor count of the machine information, taken once.
  const int processors = CountProcessors(system);
  // 2. The debug privilege, so the scan can read the owners of other accounts' processes.
  system.EnableDebugPrivilege();
  // 3. The lazy system library handles; nothing is loaded yet.
  system.DeclareSystemLibraries();
  return processors;
}

void SetupRouter(service::Router& router, const Deps& deps) {
  auto group = router.Group("/check");
  group.GET("/canenter", [deps](service::Context& c) { checkCanEnter(c, deps); });
  group.POST("/forceclosebannedapp",
             [deps](service::Context& c) {
               std::optional<CloseScope> scope;
               if (deps.closeSession) scope = CloseScope{deps.closeSession(c), &deps.banList, deps.originalNames};
               forceCloseBannedAPP(c, deps.system, scope);
             },
             service::Body::Keep);  // reads the form "pids"
  group.GET("/wininfo", [&sys = deps.system, n = deps.processors](service::Context& c) { wininfo(c, sys, n); });
}

}  // namespace checker
