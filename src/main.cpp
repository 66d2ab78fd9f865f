// The entry: start-up in its fixed order, then serve until the process is ended.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "checker/checker.h"
#include "diagnose/diagnose.h"
#include "exam/exam.h"
#include "extra_routes.h"
#include "service/cli.h"
#include "service/mode.h"
#include "base/output.h"
#include "service/router.h"
#include "service/server.h"
#include "settings.h"
#include "ver/ver.h"
#include "win/common.h"
#include "win/wiring.h"
std::vector<entry::RouteSetup>& entry::ExtraRoutes() {
  static std::vector<RouteSetup> routes;
  return routes;
}

int wmain(int argc, wchar_t** argv) {
  // Before the entry proper: mode variable, then each subsystem's process set-up
  // (processor count, SeDebugPrivilege, declared library handles).
  service::InitModeFromEnvironment();
  checker::System& checkerSystem = win::CheckerSystem();
  exam::System& examSystem = win::ExamSystem();
  const int processors = checker::SetupProcess(checkerSystem);
  exam::SetupProcess(examSystem);

  char banner[512];
  std::snprintf(banner, sizeof banner, "Pellomar, version:%s, build time: %s, branch: %s, commit: %s\n", ver::Version,
                ver::Time, ver::BRANCH, ver::COMMIT);
  base::Write(base::Stream::Out, banner);
  const checker::Settings checkerSettings = checker::BuildSettings(win::ReadMachineValue);
  const base::Markers markers = checkerSettings.markers;
  if (markers == base::Markers::Ignored)
    base::ConsoleLine("marker files ignored: vm.zel, rdp.zel, banapp.zel and zel.debug change nothing in this build");
  // The machine's overrides are read again at every check; this says which are set now.
  if (auto inForce = checkerSettings.Switches().InForce(); !inForce.empty())
    base::LogLine("overrides in force (HKLM\\Software\\Pellomar):", base::OverridesText(inForce));

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(win::Utf8(argv[i]));
  service::CommandLine cl = service::ParseCommandLine(args);
  if (cl.help || !cl.error.empty()) {
    std::string text = cl.error.empty() ? "" : "pellomar: " + cl.error + "\n";
    base::Write(base::Stream::Err, text + service::Usage("pellomar.exe"));
    base::FlushOutputFor(std::chrono::seconds(5));
    return cl.help ? 0 : 2;
  }

  // Version resources already read, when the build matches original file names.
  checker::OriginalNameCache originalNames;
  checker::OriginalNameCache* const originalNamesIfMatched = settings::matchOriginalName ? &originalNames : nullptr;

  if (cl.diagnose) {
    base::Write(base::Stream::Out, diagnose::Report({checkerSystem, examSystem, checkerSettings,
                                                     originalNamesIfMatched, cl.diagnoseUrl}));
    base::FlushOutputFor(std::chrono::seconds(5));
    return 0;
  }

  service::Router router;
  service::Server server(router, service::GuardSettings::FromLists(settings::allowedHosts, settings::allowedOrigins));
  service::SetMode(service::Mode::Release);
  router.GET("/", [](service::Context& c) { c.String("works"); });
  // The banned-application list, kept across requests for as long as the process serves.
  checker::BanListCache banList;
  checker::SetupRouter(router, {checkerSystem, banList, checkerSettings, processors, originalNamesIfMatched});
  exam::SetupRouter(router, examSystem, checkerSettings.Switches());
  for (entry::RouteSetup setup : entry::ExtraRoutes()) setup(router);  // none in pellomar.exe

  (void)server.ListenAndServe(cl.listen);  // returns only when listening fails
  base::FlushOutputFor(std::chrono::seconds(5));
  return 0;
}
