// The support diagnosis: what it reports, and that it changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fake.h"
#include "diagnose/diagnose.h"
#include "exam_fake.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(Diagnose, ReportsWhatEachCheckSeesAndChangesNothing) {
  support::OutputCapture capture;
  checker::fake::FakeSystem sys;
  examtest::FakeSystem ex;
  sys.gpus = std::vector<std::string>{"VMware SVGA 3D", "NVIDIA GeForce"};
  sys.keys["SYSTEM\\CurrentControlSet\\Control\\Terminal Server"]["GlassSessionId"] = {checker::kRegDword,
                                                                                       checker::fake::Dword(1)};
  sys.session = 2u;
  sys.pids = {8, 12};
  sys.snapshot = std::vector<checker::ProcessEntry>{{8, "chat.exe"}, {12, "notes.exe"}};
  sys.http = [](const checker::HttpHop&) {
    return checker::HttpResult(checker::HttpAnswer{200, "", "chat=Chat;game=Game"});
  };
  ex.secondaryBars = {0x51, 0x52};
  checker::Settings settings = checker::BuildSettings([](std::string_view name) -> std::optional<base::MachineValue> {
    if (name == "VmCheck") return base::MachineValue{4, std::string(4, '\0')};
    if (name == "ExamLock") return base::MachineValue{4, std::string("\x01\0\0\0", 4)};
    if (name == "HttpHosts") return base::MachineValue{1, std::string("a\0.\0l\0a\0n\0;\0b\0\0\0", 16)};
    return std::nullopt;
  });
  settings.markers = base::Markers::Ignored;
  sys.readableFiles.insert("C:\\users\\me\\Temp/banapp.zel");

  const std::string report =
      diagnose::Report({sys, ex, settings, nullptr, "https://exam.school.test/base"});

  // The virtual machine check: every controller, the rule, the verdict as the
  // check sees it, and the override that switches it off.
  EXPECT_THAT(report, HasSubstr("  \"VMware SVGA 3D\"\n  \"NVIDIA GeForce\"\n"));
  EXPECT_THAT(report, HasSubstr("rule: the first name, lower-cased, holds \"vmware\"\n"));
  // The other signals are shown; this build does not judge them.
  EXPECT_THAT(report, HasSubstr("signals (this build judges the video controller alone; the others shown for "
                                "support):\n  video controller = \"VMware SVGA 3D\" -> a guest\n"
                                "  cpu vendor = \"\" -> no\n"));
  EXPECT_THAT(report, HasSubstr("  pci = no PCI device -> no\nverdict: vm\n"));
  EXPECT_THAT(report, HasSubstr("override: HKLM\\Software\\Pellomar\\VmCheck is 0: off\n"));
  // The remote session: the values and the verdict.
  EXPECT_THAT(report, HasSubstr("GlassSessionId (the console session): 1\nthis process's session: 2\nverdict: rdp\n"));
  // The fetch: the hosts allowed over plain http, the URL without its query, the answer, the kind.
  EXPECT_THAT(report, HasSubstr("== Banned-application list\nplain http hosts (HKLM\\Software\\Pellomar\\HttpHosts): "
                                "a.lan, b\nrequest: https://exam.school.test/base/doexam/bannedapps (query not shown)\n"
                                "answer: status 200, 19 bytes\nkind: the list, 2 names: chat, game\n"));
  EXPECT_THAT(report, Not(HasSubstr(std::string(settings.banAppKey))));
  // The scan as it sees the processes, and a marker this build ignores.
  EXPECT_THAT(report, HasSubstr("  chat: process 8\n"));
  EXPECT_THAT(report, HasSubstr("banapp.zel is present, and ignored in this build\n"));
  // The lock: the hook installed and removed at once, the taskbars found.
  EXPECT_THAT(report, HasSubstr("keyboard hook: installed and removed\ntaskbar (Shell_TrayWnd): found\n"
                                "taskbars of further monitors (Shell_SecondaryTrayWnd): 2\n"));
  EXPECT_THAT(report, HasSubstr("override: HKLM\\Software\\Pellomar\\ExamLock is 1: on\n"));
  EXPECT_THAT(report, HasSubstr("== Overrides in force\nVmCheck=0\n"));

  // Nothing changed: no window shown or hidden, no hook left, no program run.
  EXPECT_THAT(ex.shows, IsEmpty());
  EXPECT_THAT(ex.asyncShows, IsEmpty());
  EXPECT_EQ(ex.setHooks.size(), 1u);
  EXPECT_EQ(ex.unhooks.size(), 1u);
  EXPECT_THAT(sys.programs, IsEmpty());
}

TEST(Diagnose, ABuildWithSignalsNamesTheVendorAndTheDecidingRule) {
  support::OutputCapture capture;
  checker::fake::FakeSystem sys;
  examtest::FakeSystem ex;
  sys.gpus = checker::Fail("ConnectServer: winapi error #2147749891");
  sys.cpuid[checker::kCpuidFeatures] = {0, 0, 0x80000000u, 0};
  sys.cpuid[checker::kCpuidHypervisor] = {0x40000000u, 0x76796862u, 0x68622065u, 0x20657679u};  // "bhyve bhyve "
  checker::Settings settings = checker::BuildSettings();
  settings.vmSignals = true;
  const std::string report = diagnose::Report({sys, ex, settings, nullptr, ""});
  EXPECT_THAT(report, HasSubstr("signals (this build judges them all; the first that shows a guest decides):\n"
                                "  video controller = not read: ConnectServer: winapi error #2147749891 -> no\n"
                                "  cpu vendor = \"bhyve bhyve \" (bhyve) -> a guest\n"));
  EXPECT_THAT(report, HasSubstr("  cpu hypervisor bit = set -> a guest\n"));
  EXPECT_THAT(report, HasSubstr("\ndecided by: cpu vendor: \"bhyve bhyve \" (bhyve)\n"
                                "deciding rule: CPUID 0x40000000 names a guest's hypervisor\nverdict: vm\n"));
}

TEST(Diagnose, AFailedFetchIsReportedAndNothingIsScanned) {
  support::OutputCapture capture;
  checker::fake::FakeSystem sys;
  examtest::FakeSystem ex;
  sys.http = [](const checker::HttpHop&) {
    return checker::HttpResult(std::unexpected(12029u));
  };
  ex.taskbar = 0;
  ex.findError = 1400;
  const checker::Settings settings = checker::BuildSettings();
  const std::string report = diagnose::Report({sys, ex, settings, nullptr, ""});
  EXPECT_THAT(report, HasSubstr("kind: a failed fetch (appErr): Get \"https://examsrv.invalid/doexam/bannedapps\": "
                                "the connection was refused or could not be made (winapi error #12029)\n"));
  EXPECT_THAT(report, HasSubstr("not scanned: there is no list\n"));
  EXPECT_THAT(report, HasSubstr("taskbar (Shell_TrayWnd): not found: "));
  EXPECT_THAT(report, HasSubstr("== Overrides in force\nnone\n"));
}

}  // namespace
