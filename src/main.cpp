// The entry: one short function per way the program runs. By hand it serves
// as a console program; with --service it is the Windows service (started by
// the Service Control Manager), with --agent the service's session agent, and
// with --restore the uninstaller's step that shows taskbars a lock left hidden.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/host.h"
#include "agent/session_agent.h"
#include "base/output.h"
#include "checker/checker.h"
#include "diagnose/diagnose.h"
#include "diagnose/service_view.h"
#include "exam/exam.h"
#include "extra_routes.h"
#include "service/cli.h"
#include "service/mode.h"
#include "service/router.h"
#include "service/server.h"
#include "settings.h"
#include "ver/ver.h"
#include <windows.h>
#include "win/agent_platform.h"
#include "win/agent_process.h"
#include "win/diagnose_link.h"
#include "win/policy_registry.h"
#include "win/registry.h"
#include "win/service.h"
#include "win/state_file.h"
#include "win/wiring.h"
#include "winbase/folders.h"
#include "winbase/text.h"
std::vector<entry::RouteSetup>& entry::ExtraRoutes() {
  static std::vector<RouteSetup> routes;
  return routes;
}

namespace {

// What every serving mode shares: the systems, the settings, the banner's
// lines and the parsed command line.
struct Program {
  checker::System& checkerSystem = win::CheckerSystem();
  exam::System& examSystem = win::ExamSystem();
  int processors = 0;
  checker::Settings settings;
  service::CommandLine cl;
  checker::OriginalNameCache originalNames;
  // Version resources already read, when the build matches original file names.
  checker::OriginalNameCache* OriginalNamesIfMatched() {
    return settings::matchOriginalName ? &originalNames : nullptr;
  }
};

// Each subsystem's process set-up (processor count, SeDebugPrivilege,
// declared library handles).
void SetupProcess(Program& p) {
  p.processors = checker::SetupProcess(p.checkerSystem);
  exam::SetupProcess(p.examSystem);
}

// The banner, the settings and the command line; false when the program
// ends here (help, a bad option), with `status` set.
bool Start(Program& p, const std::vector<std::string>& args, bool asService, int& status) {
  char banner[512];
  std::snprintf(banner, sizeof banner, "Pellomar, version:%s, build time: %s, branch: %s, commit: %s\n", ver::Version,
                ver::Time, ver::BRANCH, ver::COMMIT);
  base::Write(base::Stream::Out, banner);
  p.settings = checker::BuildSettings(win::ReadMachineValue);
  // The service's list fetch goes through the machine's proxy setting only.
  p.settings.machineProxy = asService;
  if (p.settings.markers == base::Markers::Ignored)
    base::ConsoleLine("marker files ignored: vm.zel, rdp.zel, banapp.zel and zel.debug change nothing in this build");
  // The machine's overrides are read again at every check; this says which are set now.
  if (auto inForce = p.settings.Switches().InForce(); !inForce.empty())
    base::LogLine("overrides in force (HKLM\\Software\\Pellomar):", base::OverridesText(inForce));
  p.cl = service::ParseCommandLine(args);
  if (p.cl.help || !p.cl.error.empty()) {
    std::string text = p.cl.error.empty() ? "" : "pellomar: " + p.cl.error + "\n";
    base::Write(base::Stream::Err, text + service::Usage("pellomar.exe"));
    base::FlushOutputFor(std::chrono::seconds(5));
    status = p.cl.help ? 0 : 2;
    return false;
  }
  return true;
}

// GET / and the routes of both subsystems, with the desk that locks.
void Routes(Program& p, service::Router& router, checker::Deps& deps, exam::Desk& desk) {
  router.GET("/", [](service::Context& c) { c.String("works"); });
  checker::SetupRouter(router, deps);
  exam::SetupRouter(router, p.examSystem, desk, p.settings.Switches());
  for (entry::RouteSetup setup : entry::ExtraRoutes()) setup(router);  // none in pellomar.exe
}

service::Server MakeServer(const service::Router& router) {
  return service::Server(router,
                         service::GuardSettings::FromLists(settings::allowedHosts, settings::allowedOrigins));
}

// --diagnose: the running service's own view when it can be asked, else
// this account's, on standard output.
int RunDiagnose(Program& p) {
  const std::unique_ptr<diagnose::ServiceLink> link = win::MakeServiceLink();
  const diagnose::ServiceAnswer answer =
      diagnose::AskService(*link, p.cl.diagnoseUrl, p.settings.fetchTimeout + std::chrono::seconds(30));
  base::ConsoleLine(answer.heading);
  base::Write(base::Stream::Out, answer.report ? *answer.report
                                               : diagnose::Report({p.checkerSystem, p.examSystem, p.settings,
                                                                   p.OriginalNamesIfMatched(), p.cl.diagnoseUrl}));
  base::FlushOutputFor(std::chrono::seconds(5));
  return 0;
}

// Run by hand: the lock on this desktop, recorded in %LOCALAPPDATA%\Pellomar
// while it lasts. A lock an earlier run left behind is undone once this
// process holds the port, so a second instance started during a lock ends
// without touching it.
int RunConsole(const std::vector<std::string>& args) {
  service::InitModeFromEnvironment();
  Program p;
  SetupProcess(p);
  int status = 0;
  if (!Start(p, args, false, status)) return status;
  if (p.cl.diagnose) return RunDiagnose(p);
  service::Router router;
  service::Server server = MakeServer(router);
  service::SetMode(service::Mode::Release);
  // The banned-application list, kept across requests for as long as the process serves.
  checker::BanListCache banList;
  checker::Deps deps{p.checkerSystem, banList, p.settings, p.processors, p.OriginalNamesIfMatched()};
  std::unique_ptr<exam::StateStore> lockState = win::MakeStateStore(winbase::UserFolder());
  exam::LocalDesk desk(p.examSystem, lockState.get());
  Routes(p, router, deps, desk);
  (void)server.ListenAndServe(p.cl.listen, [&] { exam::RestoreLeftBehind(p.examSystem, *lockState); });
  base::FlushOutputFor(std::chrono::seconds(5));
  return 0;  // listening failed
}

// As the service, once the SCM started it and its log runs: release mode
// unless the service's environment names a mode; the lock, the taskbars and
// the remote-session probe live in the caller's session, in an agent.
void ServeAsService(const std::vector<std::string>& args, const std::wstring& folder,
                    std::atomic<agent::Host*>& running, std::atomic<Program*>& serving) {
  service::InitModeFromEnvironment();
  if (!std::getenv(service::kModeVariable)) service::SetMode(service::Mode::Release);
  const std::string agentMode(service::ModeName(service::CurrentMode()));
  Program p;
  SetupProcess(p);
  int status = 0;
  if (!Start(p, args, true, status)) return;
  service::Router router;
  service::Server server = MakeServer(router);
  service::SetMode(service::Mode::Release);
  checker::BanListCache banList;
  checker::Deps deps{p.checkerSystem, banList, p.settings, p.processors, p.OriginalNamesIfMatched()};
  std::unique_ptr<agent::Platform> platform = win::MakeAgentPlatform(folder, agentMode);
  const std::unique_ptr<agent::PolicyRegistry> policies = win::MakePolicyRegistry();
  agent::Host host(*platform, *policies);
  deps.callerRemoteSession = [&host](const service::Context& c) { return host.RemoteSession(exam::CallerOf(c)); };
  deps.closeSession = [&host](const service::Context& c) { return host.CloseSession(exam::CallerOf(c)); };
  Routes(p, router, deps, host);
  host.RestoreLeftBehind();
  running = &host;
  serving = &p;
  host.StartSupervision();
  (void)server.ListenAndServe(p.cl.listen);
  serving = nullptr;
}

int RunAsService(const std::vector<std::string>& args) {
  static std::atomic<agent::Host*> running{nullptr};
  static std::atomic<Program*> serving{nullptr};
  return win::RunService({
      .serve = [&args](const std::wstring& folder) { ServeAsService(args, folder, running, serving); },
      .stop =
          [] {
            if (agent::Host* host = running.load()) host->Shutdown();
          },
      .unlock =
          [] {
            if (agent::Host* host = running.load()) host->AdminUnlock();
          },
      // The diagnosis with the service's settings, rights and session, of the
      // URL an administrator's --diagnose left in HKLM (else the default), as
      // one block in the log.
      .diagnose =
          [] {
            Program* p = serving.load();
            if (!p) return;
            const std::string url = diagnose::UrlFrom(win::ReadMachineValue(diagnose::kUrlValue));
            std::string report = diagnose::Report(
                {p->checkerSystem, p->examSystem, p->settings, p->OriginalNamesIfMatched(), url});
            if (agent::Host* host = running.load()) {
              report.append("\n== Policies of the exam lock\n").append(host->PolicyJournalText());
            }
            base::Write(base::Stream::Err, diagnose::ServiceBlock(report, base::LocalDateTime()));
          },
  });
}

// The session agent: started by the service in the candidate's session with
// the inherited handle of its answers and the service's mode, it serves the
// service's requests until the service closes its pipe. Its output goes to
// the service's log. Nothing of its environment decides how it runs.
int RunAgent(const std::vector<std::string>& args) {
  const std::optional<service::Mode> mode = args.size() == 2 ? service::ParseMode(args[1]) : std::nullopt;
  std::unique_ptr<agent::Channel> channel = win::MakeAgentChannel(args.empty() ? std::string() : args[0]);
  if (!channel || !mode) return 2;
  service::SetMode(*mode);
  Program p;
  SetupProcess(p);
  win::KeepStartDesktop();
  // The session its token names: the caller's, though it runs as SYSTEM.
  const checker::Result<std::uint32_t> session = p.checkerSystem.OwnSessionId();
  base::LogLine("session agent started in session", session ? std::to_string(*session) : session.error().text);
  p.settings = checker::BuildSettings(win::ReadMachineValue);
  const int status = agent::ServeAgent(*channel, p.examSystem, p.checkerSystem, p.settings.Switches());
  base::FlushOutputFor(std::chrono::seconds(2));
  return status;
}

// For the uninstaller: shows the taskbars that a lock of the program run by
// hand left hidden (its process ended from outside).
int RunRestore() {
  Program p;
  SetupProcess(p);
  std::unique_ptr<exam::StateStore> store = win::MakeStateStore(winbase::UserFolder());
  exam::RestoreLeftBehind(p.examSystem, *store);
  base::FlushOutputFor(std::chrono::seconds(5));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(winbase::Utf8(argv[i]));
  const std::string mode = args.empty() ? std::string() : args[0];
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (mode == "--service") return RunAsService(rest);
  if (mode == "--agent") return RunAgent(rest);
  if (mode == "--restore") return RunRestore();
  return RunConsole(args);
}
