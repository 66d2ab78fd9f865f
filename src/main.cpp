// The entry: start-up in its fixed order, then serve until the process is
// ended. Run by hand it serves as a console program; with --service it is the
// Windows service (started by the Service Control Manager), and with --agent
// the service's session agent.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/host.h"
#include "agent/session_agent.h"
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
#include "win/service.h"
#include "win/wiring.h"
std::vector<entry::RouteSetup>& entry::ExtraRoutes() {
  static std::vector<RouteSetup> routes;
  return routes;
}

namespace {

// The session agent: started by the service in the candidate's session with
// the inherited handle of its answers, it serves the service's requests until
// the service closes its pipe. Its output is the service's log.
int RunAgent(const std::string& answersHandle, checker::System& checkerSystem, exam::System& examSystem) {
  std::unique_ptr<agent::Channel> channel = win::MakeAgentChannel(answersHandle);
  if (!channel) return 2;
  win::KeepStartDesktop();
  base::LogLine("session agent started");
  const checker::Settings settings = checker::BuildSettings(win::ReadMachineValue);
  const int status = agent::ServeAgent(*channel, examSystem, checkerSystem, settings.Switches());
  base::FlushOutputFor(std::chrono::seconds(2));
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(win::Utf8(argv[i]));
  enum class Run { Console, Service, Agent, Restore } run = Run::Console;
  if (!args.empty() && args[0] == "--service") run = Run::Service;
  if (!args.empty() && args[0] == "--agent") run = Run::Agent;
  if (!args.empty() && args[0] == "--restore") run = Run::Restore;
  if (run != Run::Console) args.erase(args.begin());

  // As the service: the log in %ProgramData%\Pellomar from the first line on,
  // and release mode unless the environment names a mode itself.
  std::wstring serviceFolder;
  if (run == Run::Service) {
    serviceFolder = win::ServiceFolder();
    win::StartServiceLog(serviceFolder);
  }

  // Before the entry proper: mode variable, then each subsystem's process set-up
  // (processor count, SeDebugPrivilege, declared library handles).
  service::InitModeFromEnvironment();
  if (run == Run::Service && !std::getenv(service::kModeVariable)) service::SetMode(service::Mode::Release);
  checker::System& checkerSystem = win::CheckerSystem();
  exam::System& examSystem = win::ExamSystem();
  const int processors = checker::SetupProcess(checkerSystem);
  exam::SetupProcess(examSystem);
  if (run == Run::Agent) return RunAgent(args.empty() ? std::string() : args[0], checkerSystem, examSystem);
  if (run == Run::Restore) {
    // For the uninstaller: shows the taskbars that a lock of the program run
    // by hand left hidden (its process ended from outside).
    std::unique_ptr<exam::StateStore> store = win::MakeStateStore(win::UserFolder());
    exam::RestoreLeftBehind(examSystem, *store);
    base::FlushOutputFor(std::chrono::seconds(5));
    return 0;
  }

  char banner[512];
  std::snprintf(banner, sizeof banner, "Pellomar, version:%s, build time: %s, branch: %s, commit: %s\n", ver::Version,
                ver::Time, ver::BRANCH, ver::COMMIT);
  base::Write(base::Stream::Out, banner);
  checker::Settings checkerSettings = checker::BuildSettings(win::ReadMachineValue);
  // The service's list fetch goes through the machine's proxy setting only.
  checkerSettings.machineProxy = run == Run::Service;
  const base::Markers markers = checkerSettings.markers;
  if (markers == base::Markers::Ignored)
    base::ConsoleLine("marker files ignored: vm.zel, rdp.zel, banapp.zel and zel.debug change nothing in this build");
  // The machine's overrides are read again at every check; this says which are set now.
  if (auto inForce = checkerSettings.Switches().InForce(); !inForce.empty())
    base::LogLine("overrides in force (HKLM\\Software\\Pellomar):", base::OverridesText(inForce));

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
  checker::Deps deps{checkerSystem, banList, checkerSettings, processors, originalNamesIfMatched};

  if (run == Run::Service) {
    // The lock, the taskbars and the remote-session probe live in the
    // caller's session, in the agent; the service holds the port.
    std::unique_ptr<agent::Platform> platform = win::MakeAgentPlatform(serviceFolder);
    agent::Host host(*platform);
    deps.callerRemoteSession = [&host](const service::Context& c) { return host.RemoteSession(exam::CallerOf(c)); };
    deps.closeSession = [&host](const service::Context& c) { return host.CloseSession(exam::CallerOf(c)); };
    checker::SetupRouter(router, deps);
    exam::SetupRouter(router, examSystem, host, checkerSettings.Switches());
    for (entry::RouteSetup setup : entry::ExtraRoutes()) setup(router);
    return win::RunService({
        .serve =
            [&] {
              if (std::string problems = win::CheckAccess(serviceFolder); !problems.empty())
                base::LogLine("access rules let others than SYSTEM and Administrators change:", problems);
              host.RestoreLeftBehind();
              std::thread([&host] {
                for (;;) {
                  std::this_thread::sleep_for(agent::Supervisor::kCheckPeriod);
                  host.Tick();
                }
              }).detach();
              (void)server.ListenAndServe(cl.listen);
            },
        .stop = [&host] { host.Shutdown(); },
        .unlock = [&host] { host.Unlock({}); },
    });
  }

  // Run by hand: the lock on this desktop, recorded in %LOCALAPPDATA%\Pellomar
  // while it lasts; a lock an earlier run left behind is undone first.
  std::unique_ptr<exam::StateStore> lockState = win::MakeStateStore(win::UserFolder());
  exam::RestoreLeftBehind(examSystem, *lockState);
  exam::LocalDesk desk(examSystem, lockState.get());
  checker::SetupRouter(router, deps);
  exam::SetupRouter(router, examSystem, desk, checkerSettings.Switches());
  for (entry::RouteSetup setup : entry::ExtraRoutes()) setup(router);  // none in pellomar.exe

  (void)server.ListenAndServe(cl.listen);  // returns only when listening fails
  base::FlushOutputFor(std::chrono::seconds(5));
  return 0;
}
