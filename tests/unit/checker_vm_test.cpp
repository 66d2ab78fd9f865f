// The virtual machine probe and its name rule; the overrides that switch the
// probes off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fake.h"

namespace checker {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using fake::Dword;
using fake::FakeSystem;
using fake::FakeValue;
using support::OutputCapture;
using fake::Qword;
using fake::Utf16;

// Feeds scripted video controllers to isRunningInVM and checks three things together: the verdict,
// its optional error and the exact log lines. A test sets names, raw rows or a failure on sys,
// then calls the probe, and the query counter shows whether the controllers were asked for at all.
// The override test also covers isRDPConnected, and the last test passes names straight to
// VmNameRule without a system.
class CheckerVmProbe : public ::testing::Test {
 protected:
  void SetUp() override { SetupProcess(sys); }
  FakeSystem sys;
  OutputCapture out;
};

TEST_F(CheckerVmProbe, MarkerSparesTheQueryAndLogsNothing) {
  sys.readableFiles.insert("C:\\users\\me\\Temp/vm.zel");
  // This name alone would give true, so a false verdict can come only from the marker.
  sys.gpus = std::vector<std::string>{"VMware SVGA 3D"};
  Verdict v = isRunningInVM(sys);
  EXPECT_FALSE(v.value);
  EXPECT_FALSE(v.error);
  EXPECT_EQ(sys.Count("VideoControllerRows"), 0);
  EXPECT_THAT(out.Logs(), IsEmpty());
}

// Only the first name counts: "NVIDIA GeForce" followed by "VMware SVGA 3D" is no VM. The special
// names are matched exactly and with their case, while the search for the words ignores case. So
// "Honor Virtual Display Device" is spared, but the same name in lower case or with a trailing
// space still holds "virtual" and counts as a VM.
TEST_F(CheckerVmProbe, FirstControllerDecides) {
  struct Case {
    std::vector<std::string> names;
    bool inVM;
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {{"VMware SVGA 3D"}, true, {"GPU:= VMware SVGA 3D", "is in vm"}},
      {{"VirtualBox Graphics Adapter"}, true, {"GPU:= VirtualBox Graphics Adapter", "is in vm"}},
      {{"Microsoft Basic Display Adapter"}, false, {"GPU:= Microsoft Basic Display Adapter"}},
      {{"Virtual Display Device"}, false, {"GPU:= Virtual Display Device", "is special gpu:  Virtual Display Device"}},
      {{"Honor Virtual Display Device"},
       false,
       {"GPU:= Honor Virtual Display Device", "is special gpu:  Honor Virtual Display Device"}},
      {{"honor virtual display device"}, true, {"GPU:= honor virtual display device", "is in vm"}},
      {{"Honor Virtual Display Device "}, true, {"GPU:= Honor Virtual Display Device ", "is in vm"}},
      {{"NVIDIA GeForce", "VMware SVGA 3D"}, false, {"GPU:= NVIDIA GeForce"}},
      // Lower-casing is Unicode: a dotted capital I and the Kelvin sign count.
      {{"V\xC4\xB0RTUAL GPU"}, true, {"GPU:= V\xC4\xB0RTUAL GPU", "is in vm"}},
      {{"VMWARE"}, true, {"GPU:= VMWARE", "is in vm"}},
      {{""}, false, {"GPU:= "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.front());
    // A new capture for each case, because the comparison below is exact and must not see lines of
    // earlier cases.
    OutputCapture capture;
    sys.gpus = c.names;
    Verdict v = isRunningInVM(sys);
    EXPECT_EQ(v.value, c.inVM);
    EXPECT_FALSE(v.error);
    EXPECT_EQ(capture.Logs(), c.logs);
  }
}

TEST_F(CheckerVmProbe, FailedQueryIsLoggedAndReturnedWithFalse) {
  sys.gpus = Fail("CoInitializeEx: winapi error #2147549448");
  Verdict v = isRunningInVM(sys);
  EXPECT_FALSE(v.value);
  // ASSERT stops the test here, since the next line dereferences the error.
  ASSERT_TRUE(v.error);
  EXPECT_EQ(v.error->text, "CoInitializeEx: winapi error #2147549448");
  EXPECT_THAT(out.Logs(), ElementsAre("wmi vm is not found:  CoInitializeEx: winapi error #2147549448"));
}

// The rows as WMI gives them: a null Name or one that is no string is the
// name "", while a row without the property Name fails the whole query, even
// after a row that would decide.
TEST_F(CheckerVmProbe, RowsAsWmiGivesThem) {
  // The literal is above the int32 range; the cast gives the negative value by which a failed
  // HRESULT is told from success codes such as 0 and 1.
  constexpr std::int32_t kNotFound = static_cast<std::int32_t>(0x80041002);  // WBEM_E_NOT_FOUND
  struct Case {
    const char* what;
    std::vector<WmiName> rows;
    bool inVM;
    std::string error;  // empty: judged
  };
  const Case cases[] = {
      {"null Name first", {{0, false, ""}, {0, true, "VMware SVGA 3D"}}, false, ""},
      {"a success code other than S_OK", {{1, true, "VMware SVGA 3D"}}, true, ""},
      {"no property Name after a deciding row", {{0, true, "VMware SVGA 3D"}, {kNotFound, false, ""}}, false,
       "a Win32_VideoController row has no property Name"},
      {"no property Name first", {{kNotFound, false, ""}, {0, true, "Microsoft Basic Display Adapter"}}, false,
       "a Win32_VideoController row has no property Name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Raw rows carry a status for each name, which the plain list in gpus cannot express.
    sys.gpuRows = c.rows;
    Verdict v = isRunningInVM(sys);
    EXPECT_EQ(v.value, c.inVM);
    EXPECT_EQ(v.error ? v.error->text : "", c.error);
  }
}

TEST_F(CheckerVmProbe, NoControllerAtAllIsAQueryError) {
  // An empty list is a query that succeeded with no rows, unlike Fail, yet it must end in an error
  // too and not in a plain "no VM".
  sys.gpus = std::vector<std::string>{};
  Verdict v = isRunningInVM(sys);
  EXPECT_FALSE(v.value);
  ASSERT_TRUE(v.error);
  EXPECT_THAT(out.Logs(), ElementsAre("wmi vm is not found:  the query returned no video controller"));
}

// The machine's overrides (HKLM\Software\Pellomar) switch a probe off with
// a log line; a marker does so silently and only where the build honours it.
TEST_F(CheckerVmProbe, AnOverrideOrAnHonouredMarkerSwitchesTheProbesOff) {
  // Both probes would say yes with these two values, so each false further down is the work of an
  // override.
  sys.gpus = std::vector<std::string>{"VMware SVGA 3D"};
  sys.metric = 1;
  std::map<std::string, base::MachineValue, std::less<>> machine;
  // Holds machine by reference: the entries added after the switches are built still take effect
  // on the next probe.
  auto reader = [&](std::string_view name) -> std::optional<base::MachineValue> {
    auto it = machine.find(name);
    return it == machine.end() ? std::nullopt : std::optional(it->second);
  };
  const base::Switches production(base::Markers::Ignored, reader);
  sys.readableFiles.insert("C:\\users\\me\\Temp/vm.zel");
  sys.readableFiles.insert("C:\\users\\me\\Temp/rdp.zel");
  EXPECT_TRUE(isRunningInVM(sys, production).value) << "the marker changes nothing in such a build";
  EXPECT_TRUE(isRDPConnected(sys, production).value);

  // Type 4 is REG_DWORD, and four zero bytes are the number 0, which turns the check off.
  machine["VmCheck"] = {4, std::string(4, '\0')};
  machine["RdpCheck"] = {4, std::string(4, '\0')};
  OutputCapture capture;
  // Taken after the first probe has already queried, so an equal count later proves that the
  // override stops the probe before it asks for the controllers.
  const int queries = sys.Count("VideoControllerRows");
  EXPECT_FALSE(isRunningInVM(sys, production).value);
  EXPECT_FALSE(isRDPConnected(sys, production).value);
  EXPECT_EQ(sys.Count("VideoControllerRows"), queries);
  EXPECT_THAT(capture.Logs(),
              ElementsAre("override: HKLM\\Software\\Pellomar\\VmCheck is 0, so the virtual machine check is off",
                          "override: HKLM\\Software\\Pellomar\\RdpCheck is 0, so the remote session check is off"));
}

// The result names the word found, "exempt" for a special name, or "" when nothing matches.
// "Virtual Display Device" holds "virtual" and still gives "exempt", so the exemption goes before
// the words.
TEST(CheckerVmRule, TheRuleANameMeets) {
  EXPECT_EQ(VmNameRule("VMware SVGA 3D"), "vmware");
  EXPECT_EQ(VmNameRule("Microsoft Remote Display Adapter"), "");
  EXPECT_EQ(VmNameRule("Parsec Virtual Display Adapter"), "virtual");
  EXPECT_EQ(VmNameRule("Virtual Display Device"), "exempt");
  EXPECT_EQ(VmNameRule("Microsoft Hyper-V Video"), "") << "Hyper-V's adapter names neither word";
}

}  // namespace
}  // namespace checker
