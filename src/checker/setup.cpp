#include <cassert>

#include "checker/checker.h"
#include "checker/checks.h"
#include "checker/forceclose.h"
#include "checker/system.h"

namespace checker {

namespace {
System* g_system = nullptr;
}

System& CurrentSystem() {
  assert(g_system != nullptr && "checker::SetupProcess was not called");
  return *g_system;
}

void SetupProcess(System& system) {
  g_system = &system;
  // 1. The processor count of the machine information, taken once.
  TakeProcessorCount(system);
  // 2. The debug privilege, so the scan can read the owners of other accounts' processes.
  system.EnableDebugPrivilege();
  // 3. The lazy system library handles; nothing is loaded yet.
  system.DeclareSystemLibraries();
}

void SetupRouter(service::Router& router) {
  auto group = router.Group("/check");
  group.GET("/canenter", checkCanEnter);
  group.POST("/forceclosebannedapp", forceCloseBannedAPP);
  group.GET("/wininfo", wininfo);
}

}  // namespace checker
