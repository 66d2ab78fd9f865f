// The stronger virtual machine judgement: real machines' signatures through
// the whole probe (raw CPUID registers, SMBIOS and ACPI bytes, device ids in;
// verdict and log lines out), the parsers' edges, and what is read how often.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "checker_fake.h"

namespace checker {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using support::OutputCapture;
using fake::FakeSystem;

// --- the raw facts, as the system hands them over

CpuidRegisters VendorLeaf(std::uint32_t eax, std::string_view vendor12) {
  // Exactly 12 bytes are needed for the three registers: a shorter name is padded with NULs, a
  // longer one cut.
  std::string v(vendor12);
  v.resize(12, '\0');
  auto word = [&](int i) {
    std::uint32_t w = 0;
    // Bytes are taken from the last to the first, so the first character ends up in the lowest
    // byte: "KVMK" becomes 0x4B4D564B. The cast to unsigned char keeps bytes above 0x7F from being
    // sign-extended over the others.
    for (int b = 3; b >= 0; --b) w = w << 8 | static_cast<unsigned char>(v[i * 4 + b]);
    return w;
  };
  // The registers are in the order EAX, EBX, ECX, EDX, so the name fills the last three.
  return {eax, word(0), word(1), word(2)};
}

// Builds one structure as type, length, handle, formatted part and string set. Fields in the
// formatted part refer to strings by number, counted from 1, so the order of the strings argument
// matters.
std::string SmbiosStructure(std::uint8_t type, std::string formatted, const std::vector<std::string>& strings) {
  std::string s;
  s += static_cast<char>(type);
  // The length covers the four header bytes and the formatted part but not the strings. A reader
  // has to find the end of those by their double NUL.
  s += static_cast<char>(4 + formatted.size());
  s += std::string("\x00\x01", 2);  // handle
  s += formatted;
  // A structure without strings still ends in two NULs. Otherwise each string brings its own NUL
  // and one more closes the set.
  if (strings.empty()) return s + std::string(2, '\0');
  for (const auto& t : strings) s += t + '\0';
  return s + '\0';
}

// GetSystemFirmwareTable('RSMB'): the header, BIOS (type 0) and System (type 1) information, the end.
std::string Rsmb(const std::string& manufacturer, const std::string& product, const std::string& biosVendor) {
  // The leading formatted bytes are string numbers: in type 0 the vendor is string 1, and in type
  // 1 the manufacturer, product, version and serial number are strings 1 to 4. Type 127 marks the
  // end of the table.
  std::string tables =
      SmbiosStructure(0, std::string("\x01\x02\x00\xF0", 4) + std::string(14, '\0'), {biosVendor, "1.0"}) +
      SmbiosStructure(1, std::string("\x01\x02\x03\x04", 4) + std::string(23, '\0'),
                      {manufacturer, product, "1", "serial"}) +
      SmbiosStructure(127, "", {});
  // Four bytes and a 32-bit length, low byte first, form the 8-byte header. The length counts only
  // the tables behind it.
  std::string raw = std::string("\x00\x03\x04\x00", 4);
  for (int i = 0; i < 4; ++i) raw += static_cast<char>(tables.size() >> (8 * i) & 0xFF);
  return raw + tables;
}

// An ACPI table header (36 bytes): signature, length, revision, checksum, OEM id, OEM table id, ...
std::string AcpiTable(std::string_view signature, std::string oemId) {
  // The id field is six bytes wide: "VBOX" gets two blanks and a longer id is cut. It starts at
  // offset 10, after the signature and six more bytes, and the whole header comes to 4 + 6 + 6 + 8
  // + 12 = 36 bytes, the 0x24 in the length field.
  oemId.resize(6, ' ');
  std::string t(signature);
  t += std::string("\x24\x00\x00\x00\x02\x00", 6);
  t += oemId;
  t += "OEMTABLE";
  t += std::string(12, '\0');
  return t;
}

// One machine as public reports describe it.
struct Machine {
  // Besides labelling failures, this text is a lookup key: the fixture and one of its tests find
  // their machine by comparing it. Renaming such a row without changing them leaves the fake
  // system unscripted or scripted as another machine.
  const char* what;
  std::string gpu;
  // Script turns this into bit 31 of ECX in the feature leaf.
  bool hypervisorBit;
  std::string vendor;                          // CPUID 0x40000000
  std::uint32_t privileges;                    // CPUID 0x40000003 EBX
  std::string secondVendor;                    // CPUID 0x40000100
  std::array<std::string, 3> smbios;           // manufacturer, product, BIOS vendor
  std::vector<std::string> acpi;               // OEM ids, one table each
  std::vector<std::string> pci;                // present devices
  bool vm;
  std::string decided;                         // the signal that decides; "" when none does
};

// Hyper-V's partition privileges (CPUID 0x40000003 EBX): a guest's, and the
// root's with CreatePartitions (bit 0) and the other privileges only it holds.
constexpr std::uint32_t kGuestPrivileges = 0x000000B0;  // PostMessages, SignalEvents, ConnectPort
// The root's value contains every bit of the guest's, so finding a guest's privileges proves
// nothing. Bit 0 tells them apart: one row below clears just that bit, leaving 0x2BFE, and must
// still be judged a guest.
constexpr std::uint32_t kRootPrivileges = 0x00002BFF;
// A processor without a hypervisor answers leaf 0x40000000 with its highest basic leaf's values.
const std::string kNoHypervisor = std::string("\x00\x00\x00\x00\x6C\x02\x00\x00\x00\x00\x00\x00", 12);
// The explicit length keeps the three trailing NULs, which are part of the 12-byte signature.
const std::string kKvm = std::string("KVMKVMKVM\0\0\0", 12);
const std::string kNone(12, '\0');

// The list for machines whose PCI bus should give no hint: its one device has an ordinary hardware
// vendor, and physical desks below use it too.
const std::vector<std::string> kIntelPci = {"PCI\\VEN_8086&DEV_7190&SUBSYS_00000000&REV_03\\3&267A616A&0&00"};

// The strings above must stay defined before this table, because it copies them during start-up
// and initialisation within a file runs from top to bottom. Several rows carry more than one guest
// signal, and their last column pins which one is named: VMware with its tools gives the video
// controller, without them the CPU vendor. The physical rows with a Hyper-V root partition show
// that neither the hypervisor bit nor the vendor "Microsoft Hv" is enough for a guest.
const Machine kMachines[] = {
    // --- guests
    {"VMware Workstation with its tools", "VMware SVGA 3D", true, "VMwareVMware", 0, kNone,
     {"VMware, Inc.", "VMware7,1", "VMware, Inc."}, {"PTLTD", "VMWARE"},
     {"PCI\\VEN_15AD&DEV_0405&SUBSYS_040515AD&REV_00\\3&61AAA01&0&78"}, true, "video controller"},
    {"VMware without its tools", "Microsoft Basic Display Adapter", true, "VMwareVMware", 0, kNone,
     {"VMware, Inc.", "VMware Virtual Platform", "Phoenix Technologies LTD"}, {"PTLTD"},
     {"PCI\\VEN_15AD&DEV_0405&SUBSYS_040515AD&REV_00\\3&61AAA01&0&78"}, true, "cpu vendor"},
    {"VMware with the host's SMBIOS, CPUID hidden and a basic display", "Microsoft Basic Display Adapter", false,
     kNone, 0, kNone, {"Dell Inc.", "OptiPlex 7090", "Dell Inc."}, {"PTLTD", "VMWARE"},
     {"PCI\\VEN_15AD&DEV_0740&SUBSYS_074015AD&REV_10\\3&61AAA01&0&3F"}, true, "acpi"},
    {"VirtualBox (Hyper-V paravirtualisation)", "VirtualBox Graphics Adapter (WDDM)", true, "VBoxVBoxVBox", 0, kNone,
     {"innotek GmbH", "VirtualBox", "innotek GmbH"}, {"VBOX"},
     {"PCI\\VEN_80EE&DEV_BEEF&SUBSYS_00000000&REV_00\\3&267A616A&0&10"}, true, "video controller"},
    {"VirtualBox without its additions", "Microsoft Basic Display Adapter", true, "VBoxVBoxVBox", 0, kNone,
     {"innotek GmbH", "VirtualBox", "innotek GmbH"}, {"VBOX"}, kIntelPci, true, "cpu vendor"},
    {"Hyper-V generation 1 guest", "Microsoft Hyper-V Video", true, "Microsoft Hv", kGuestPrivileges, kNone,
     {"Microsoft Corporation", "Virtual Machine", "American Megatrends Inc."}, {"VRTUAL"},
     {"PCI\\VEN_8086&DEV_7192&SUBSYS_00000000&REV_03\\3&267A616A&0&00",
      "PCI\\VEN_1414&DEV_5353&SUBSYS_00000000&REV_00\\3&267A616A&0&40"},
     true, "cpu partition"},
    {"Hyper-V generation 2 guest (no PCI bus)", "Microsoft Hyper-V Video", true, "Microsoft Hv", kGuestPrivileges,
     kNone, {"Microsoft Corporation", "Virtual Machine", "Microsoft Corporation"}, {"VRTUAL"}, {}, true,
     "cpu partition"},
    {"Hyper-V guest holding every root privilege but CreatePartitions (bit 0)", "Microsoft Hyper-V Video", true,
     "Microsoft Hv", kRootPrivileges & ~1u, kNone,
     {"Microsoft Corporation", "Virtual Machine", "Microsoft Corporation"}, {"VRTUAL"}, {}, true, "cpu partition"},
    {"Hyper-V generation 2 guest with VBS on inside (nested: its own root partition)", "Microsoft Hyper-V Video",
     true, "Microsoft Hv", kRootPrivileges, kNone,
     {"Microsoft Corporation", "Virtual Machine", "Microsoft Corporation"}, {"VRTUAL"}, {}, true, "smbios"},
    {"QEMU/KVM", "Red Hat QXL controller", true, kKvm, 0, kNone,
     {"QEMU", "Standard PC (Q35 + ICH9, 2009)", "EFI Development Kit II / OVMF"}, {"BOCHS"},
     {"PCI\\VEN_1B36&DEV_0100&SUBSYS_11001AF4&REV_05\\3&13C0B0C5&0&10",
      "PCI\\VEN_1AF4&DEV_1041&SUBSYS_11001AF4&REV_01\\3&13C0B0C5&0&18"},
     true, "cpu vendor"},
    {"QEMU/KVM with Hyper-V enlightenments", "Standard VGA Graphics Adapter", true, "Microsoft Hv", 0x00000030, kKvm,
     {"QEMU", "Standard PC (i440FX + PIIX, 1996)", "SeaBIOS"}, {"BOCHS"},
     {"PCI\\VEN_1234&DEV_1111&SUBSYS_11001AF4&REV_02\\3&13C0B0C5&0&10"}, true, "cpu second vendor"},
    {"QEMU/KVM with Hyper-V enlightenments and KVM's own leaves hidden", "Standard VGA Graphics Adapter", true,
     "Microsoft Hv", 0x00000030, kNone, {"QEMU", "Standard PC (i440FX + PIIX, 1996)", "SeaBIOS"}, {"BOCHS"},
     {"PCI\\VEN_1234&DEV_1111&SUBSYS_11001AF4&REV_02\\3&13C0B0C5&0&10"}, true, "cpu partition"},
    {"Proxmox VE", "Red Hat VirtIO GPU DOD controller", true, kKvm, 0, kNone,
     {"QEMU", "Standard PC (i440FX + PIIX, 1996)", "SeaBIOS"}, {"BOCHS"},
     {"PCI\\VEN_1AF4&DEV_1050&SUBSYS_11001AF4&REV_01\\3&13C0B0C5&0&10"}, true, "cpu vendor"},
    {"Proxmox with the host's SMBIOS, CPUID hidden and ACPI ids rewritten", "Microsoft Basic Display Adapter",
     false, kNone, 0, kNone, {"ASUS", "System Product Name", "American Megatrends Inc."}, {"ALASKA"},
     {"PCI\\VEN_8086&DEV_29C0&SUBSYS_11001AF4&REV_00\\3&13C0B0C5&0&00",
      "PCI\\VEN_1AF4&DEV_1000&SUBSYS_00011AF4&REV_00\\3&13C0B0C5&0&90"},
     true, "pci"},
    {"Xen HVM with Viridian (Hyper-V) enlightenments", "Microsoft Basic Display Adapter", true, "Microsoft Hv",
     0x00000030, "XenVMMXenVMM", {"Xen", "HVM domU", "Xen"}, {"Xen"},
     {"PCI\\VEN_5853&DEV_0001&SUBSYS_00015853&REV_01\\3&267A616A&0&18"}, true, "cpu second vendor"},
    {"Parallels Desktop", "Parallels Display Adapter (WDDM)", true, "prl hyperv  ", 0, kNone,
     {"Parallels Software International Inc.", "Parallels Virtual Platform", "Parallels Software International Inc."},
     {"PRLS"}, {"PCI\\VEN_1AB8&DEV_4005&SUBSYS_04001AB8&REV_00\\3&267A616A&0&10"}, true, "cpu vendor"},
    {"bhyve", "Microsoft Basic Display Adapter", true, "bhyve bhyve ", 0, kNone, {"", "BHYVE", "BHYVE"}, {"BHYVE"},
     {"PCI\\VEN_1AF4&DEV_1000&SUBSYS_00011AF4&REV_00\\3&13C0B0C5&0&20"}, true, "cpu vendor"},
    {"a hypervisor not in the list", "Microsoft Basic Display Adapter", true, "NewHypervisr", 0, kNone,
     {"Example", "Example VM", "Example"}, {"EXAMPL"}, {}, true, "cpu hypervisor bit"},

    // --- physical desks
    {"a physical desk with Hyper-V on (root partition)", "NVIDIA GeForce RTX 3060", true, "Microsoft Hv",
     kRootPrivileges, kNone, {"Dell Inc.", "OptiPlex 7090", "Dell Inc."}, {"DELL", "INTEL"},
     {"PCI\\VEN_8086&DEV_43EF&SUBSYS_0A671028&REV_11\\3&11583659&0&A0",
      "PCI\\VEN_10DE&DEV_2504&SUBSYS_397D1462&REV_A1\\4&2B2D9A1A&0&0008"},
     false, ""},
    {"a physical laptop with VBS and HVCI on (Windows 11 default)", "Intel(R) Iris(R) Xe Graphics", true,
     "Microsoft Hv", kRootPrivileges, kNone, {"LENOVO", "20XW00A6GE", "LENOVO"}, {"LENOVO"},
     {"PCI\\VEN_8086&DEV_9A49&SUBSYS_22E817AA&REV_01\\3&11583659&0&10"}, false, ""},
    {"a physical laptop with WSL2", "Intel(R) UHD Graphics", true, "Microsoft Hv", kRootPrivileges, kNone,
     {"HP", "HP EliteBook 840 G8 Notebook PC", "HP"}, {"HPQOEM"},
     {"PCI\\VEN_8086&DEV_9A49&SUBSYS_880D103C&REV_01\\3&11583659&0&10"}, false, ""},
    {"a Surface with Windows Sandbox installed", "Intel(R) Iris(R) Xe Graphics", true, "Microsoft Hv",
     kRootPrivileges, kNone, {"Microsoft Corporation", "Surface Laptop 4", "Microsoft Corporation"}, {"MSFT"},
     {"PCI\\VEN_8086&DEV_9A49&SUBSYS_00000000&REV_01\\3&11583659&0&10"}, false, ""},
    {"a physical desk without a hypervisor", "AMD Radeon RX 6600", false, kNoHypervisor, 0, kNoHypervisor,
     {"Micro-Star International Co., Ltd.", "MS-7C56", "American Megatrends International, LLC."}, {"ALASKA"},
     {"PCI\\VEN_1022&DEV_1480&SUBSYS_7C561462&REV_00\\0&0", "PCI\\VEN_1002&DEV_73FF&SUBSYS_50001462&REV_C7\\6&1"},
     false, ""},
    {"a physical desk whose first adapter is an exempt virtual display", "Virtual Display Device", true,
     "Microsoft Hv", kRootPrivileges, kNone, {"Dell Inc.", "Latitude 5420", "Dell Inc."}, {"DELL"}, kIntelPci, false,
     ""},
    {"a physical desk with a remote-support display driver", "Microsoft Remote Display Adapter", false,
     kNoHypervisor, 0, kNoHypervisor, {"Dell Inc.", "Latitude 5420", "Dell Inc."}, {"DELL"}, kIntelPci, false, ""},
    {"a physical desk with a docking station's display", "DisplayLink USB Device", true, "Microsoft Hv",
     kRootPrivileges, kNone, {"LENOVO", "20XW00A6GE", "LENOVO"}, {"LENOVO"}, kIntelPci, false, ""},
};

// Each fact the probe reads is overwritten and the ACPI tables are cleared first, so a system
// already scripted as one machine can be scripted again as another with nothing left over.
void Script(FakeSystem& sys, const Machine& m) {
  sys.gpus = std::vector<std::string>{m.gpu};
  // The two ECX values differ only in bit 31, the hypervisor bit.
  sys.cpuid[kCpuidFeatures] = {0x000A0655, 0x00100800, m.hypervisorBit ? 0xFEDA3203u : 0x7EDA3203u, 0x178BFBFF};
  sys.cpuid[kCpuidHypervisor] = VendorLeaf(m.vendor == "Microsoft Hv" ? 0x4000000B : 0x40000010, m.vendor);
  // The privileges belong in EBX, the second register.
  sys.cpuid[kCpuidHvFeatures] = {0x00002FFF, m.privileges, 0, 0};
  sys.cpuid[kCpuidSecondVendor] = VendorLeaf(0x40000101, m.secondVendor);
  sys.smbios = Rsmb(m.smbios[0], m.smbios[1], m.smbios[2]);
  std::string ids;
  sys.acpiTables.clear();
  for (std::size_t i = 0; i < m.acpi.size(); ++i) {
    // The system lists tables by four-character ids run together, so each signature must be
    // exactly four long. Two tables give "FACPSSD1". The number keeps further tables apart, and
    // stays one digit for up to ten tables.
    const std::string signature = i == 0 ? "FACP" : "SSD" + std::to_string(i);
    ids += signature;
    // The key is the signature read as a little-endian number, so "FACP" becomes 0x50434146, the
    // form FirmwareTableIdList returns. The last character is widened to unsigned before its shift
    // by 24, which keeps it clear of the sign bit of an int.
    sys.acpiTables[static_cast<std::uint32_t>(signature[0]) | signature[1] << 8 | signature[2] << 16 |
                   static_cast<std::uint32_t>(signature[3]) << 24] = AcpiTable(signature, m.acpi[i]);
  }
  sys.firmwareIds = ids;
  sys.pciDevices = m.pci;
}

// Runs each machine through the whole probe and checks the verdict together with the signal named
// for it. A right answer given for the wrong reason therefore fails as well.
TEST(CheckerVmSignals, RealMachinesAreJudgedByTheSignalThatDecides) {
  for (const Machine& m : kMachines) {
    SCOPED_TRACE(m.what);
    FakeSystem sys;
    Script(sys, m);
    // The cache keeps firmware and device results between checks, so each machine needs a fresh
    // one or it would be judged by the tables of the machine before it.
    VmSignalCache cache;
    OutputCapture capture;
    const Verdict v = isRunningInVM(sys, {}, &cache);
    EXPECT_EQ(v.value, m.vm);
    EXPECT_FALSE(v.error);
    const std::vector<std::string> logs = capture.Logs();
    // The checks below index from the end, and a shorter log would make that index wrap around.
    ASSERT_GE(logs.size(), 3u);
    EXPECT_EQ(logs.front(), "GPU:= " + m.gpu);
    // Every signal is named, read or not.
    EXPECT_THAT(logs[logs.size() - 2], StartsWith("vm signals: video controller: "));
    // The names come from the rule table itself, so a signal added there must also show up in this
    // line without a change to the test.
    for (const VmRuleRow& row : kVmRule) EXPECT_THAT(logs[logs.size() - 2], HasSubstr(std::string(row.signal) + ": "));
    if (m.vm) {
      EXPECT_THAT(logs.back(), StartsWith("is in vm, decided by " + m.decided + ": "));
    } else {
      EXPECT_THAT(logs.back(), StartsWith("not in vm: no signal of a guest"));
      // Two truth values are compared, so the test fails both when a root partition goes
      // unmentioned and when one is mentioned on a machine without it.
      EXPECT_EQ(logs.back().find("root partition") != std::string::npos, m.privileges == kRootPrivileges);
    }
  }
}

// --- failures: a signal that cannot be read is reported; the others decide

class CheckerVmSignalsProbe : public ::testing::Test {
 protected:
  // Every test starts as the bhyve guest. Its basic display adapter gives nothing away, so the
  // verdict rests on the other signals, and it has a single ACPI table, which the read counts
  // below rely on.
  CheckerVmSignalsProbe() {
    for (const Machine& m : kMachines)
      if (std::string_view(m.what) == "bhyve") Script(sys, m);
  }
  FakeSystem sys;
  VmSignalCache cache;
  OutputCapture out;
};

// With the display query failing, the CPU vendor still decides. The error then appears only in the
// log, in place of the GPU line and as the reason in the first signal's entry, while the verdict
// carries none.
TEST_F(CheckerVmSignalsProbe, AFailedWmiQueryNoLongerLetsAGuestPass) {
  sys.gpus = Fail("CoInitializeEx: winapi error #2147549448");
  const Verdict v = isRunningInVM(sys, {}, &cache);
  EXPECT_TRUE(v.value);
  EXPECT_FALSE(v.error) << "the answer's msg stays empty";
  const auto logs = out.Logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0], "wmi vm is not found:  CoInitializeEx: winapi error #2147549448");
  EXPECT_THAT(logs[1], StartsWith("vm signals: video controller: not read: CoInitializeEx: winapi error #2147549448; "));
  EXPECT_EQ(logs[2], "is in vm, decided by cpu vendor: \"bhyve bhyve \" (bhyve)");
}

TEST_F(CheckerVmSignalsProbe, UnreadableSignalsAreReportedAndJudgeNothing) {
  // A physical desk whose firmware and devices cannot be read, and whose WMI fails: not a virtual machine,
  // the query's error returned as before.
  for (const Machine& m : kMachines)
    if (std::string_view(m.what) == "a physical desk without a hypervisor") Script(sys, m);
  sys.gpus = Fail("ConnectServer: winapi error #2147749891");
  sys.smbios = Fail("GetSystemFirmwareTable(RSMB): winapi error #1");
  // An empty id list is a successful read with nothing in it, so the probe has to supply its own
  // reason, "the system lists no ACPI table".
  sys.firmwareIds = std::string();
  sys.pciDevices = Fail("SetupDiGetClassDevsW: winapi error #5");
  const Verdict v = isRunningInVM(sys, {}, &cache);
  EXPECT_FALSE(v.value);
  // No signal decided here, so the display query's error is handed back with the negative verdict.
  // When another signal finds a guest, as in the test above, it is left out.
  ASSERT_TRUE(v.error);
  EXPECT_EQ(v.error->text, "ConnectServer: winapi error #2147749891");
  const auto logs = out.Logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_THAT(logs[1], HasSubstr("; smbios: not read: GetSystemFirmwareTable(RSMB): winapi error #1; "
                                 "acpi: not read: the system lists no ACPI table; "
                                 "pci: not read: SetupDiGetClassDevsW: winapi error #5"));
  EXPECT_EQ(logs[2], "not in vm: no signal of a guest");

  // Each ACPI table that cannot be read is passed over; with none read, the first failure is the reason.
  sys.firmwareIds = std::string("FACPDSDT");
  // The ids are listed but their tables are gone, so both reads fail. The same cache is used again
  // on purpose: the new outcome shows that the earlier empty list was not kept.
  sys.acpiTables.clear();
  EXPECT_FALSE(isRunningInVM(sys, {}, &cache).value);
  // Each check writes three lines, so the second check's signal line is number 3 + 1 = 4.
  EXPECT_THAT(out.Logs()[4], HasSubstr("; acpi: not read: The system cannot find the file specified.; "));
  // The key is "DSDT" read as a little-endian number. FACP still cannot be read, and one readable
  // table is enough to decide.
  sys.acpiTables[0x54445344] = AcpiTable("DSDT", "BOCHS");
  EXPECT_TRUE(isRunningInVM(sys, {}, &cache).value);
  EXPECT_EQ(out.Logs().back(), "is in vm, decided by acpi: OEM ids \"BOCHS\" (QEMU)");
}

TEST_F(CheckerVmSignalsProbe, FirmwareIsReadOnceAndTheCpuAtEveryCheck) {
  sys.pciDevices = Fail("SetupDiGetClassDevsW: winapi error #5");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(isRunningInVM(sys, {}, &cache).value);
  // Three checks read four leaves each: features, hypervisor vendor, Hyper-V features and second
  // vendor. All four are read although the vendor alone already decides.
  EXPECT_EQ(sys.Count("Cpuid"), 3 * 4);
  EXPECT_EQ(sys.Count("FirmwareTableIds"), 1);
  EXPECT_EQ(sys.Count("FirmwareTable"), 2) << "the SMBIOS and the one ACPI table, once";
  EXPECT_EQ(sys.Count("PresentDeviceIds"), 3) << "a failed read is tried again";
  sys.pciDevices = std::vector<std::string>{"PCI\\VEN_1AF4&DEV_1000"};
  EXPECT_TRUE(isRunningInVM(sys, {}, &cache).value);
  // From here a device query would fail and raise the count. The count staying at 4, three
  // failures and one success, and the vendor text in the last signal line both show that the
  // answer came from the cache.
  sys.pciDevices = Fail("not asked again");
  EXPECT_TRUE(isRunningInVM(sys, {}, &cache).value);
  EXPECT_EQ(sys.Count("PresentDeviceIds"), 4);
  EXPECT_THAT(out.Logs()[out.Logs().size() - 2], HasSubstr("; pci: vendors 1AF4 (virtio) [guest]"));
}

TEST_F(CheckerVmSignalsProbe, TheOverrideSwitchesTheWholeCheckOffAndABuildWithoutSignalsReadsNone) {
  const base::Switches off(base::Markers::Ignored, [](std::string_view name) -> std::optional<base::MachineValue> {
    // The value is a DWORD of four zero bytes, that is 0. Any other name is reported as not set.
    if (name == "VmCheck") return base::MachineValue{kRegDword, std::string(4, '\0')};
    return std::nullopt;
  });
  EXPECT_FALSE(isRunningInVM(sys, off, &cache).value);
  // This is the complete log: with the check off, not even the GPU line is written, and a scripted
  // guest gets a negative verdict.
  EXPECT_THAT(out.Logs(), ElementsAre("override: HKLM\\Software\\Pellomar\\VmCheck is 0, so the virtual machine check is off"));
  // Without a cache argument the further signals are left out, so the same guest is no longer
  // recognised.
  EXPECT_FALSE(isRunningInVM(sys).value) << "bhyve passes the video controller rule alone";
  // Counts cannot be negative, so a sum of 0 means that none of the three was called, in either of
  // the two checks above.
  EXPECT_EQ(sys.Count("Cpuid") + sys.Count("FirmwareTable") + sys.Count("PresentDeviceIds"), 0);
  EXPECT_EQ(out.Logs().back(), "GPU:= Microsoft Basic Display Adapter");
}

// --- the parsers

TEST(CheckerVmSignalsParse, SmbiosAsTheSystemGivesIt) {
  const std::string good = Rsmb("QEMU ", "Standard PC", "SeaBIOS");
  const std::string system1 = SmbiosStructure(1, std::string("\x01\x02\x00\x00", 4), {"Acme", "Desk"});
  // Unlike Rsmb, this takes the length separately from the data, so that the two can disagree.
  auto raw = [](const std::string& tables, std::uint32_t length) {
    std::string r("\x00\x03\x04\x00", 4);
    for (int i = 0; i < 4; ++i) r += static_cast<char>(length >> (8 * i) & 0xFF);
    return r + tables;
  };
  struct Case {
    const char* what;
    std::string raw;
    std::string expected;  // "manufacturer|product|bios", or the error
  };
  // A type 1 structure that is found but damaged gives empty strings, not an error: "||" for the
  // cut-off one. The error is kept for a table with neither structure. A length of 2 is less than
  // the structure's own header, so the walk ends there and never reaches the good structure behind
  // it. With one formatted byte the length is 5, so the product number at offset 5 is outside and
  // "Desk" is not used.
  const Case cases[] = {
      {"whole, blanks trimmed", good, "QEMU|Standard PC|SeaBIOS"},
      {"a length past the data is cut to it", raw(system1, 4096), "Acme|Desk|"},
      {"the system information alone", raw(system1, static_cast<std::uint32_t>(system1.size())), "Acme|Desk|"},
      {"a structure without strings, then the system's",
       raw(SmbiosStructure(4, "xxxx", {}) + system1, 4096), "Acme|Desk|"},
      {"a string index past the strings is empty",
       raw(SmbiosStructure(1, std::string("\x01\x07", 2), {"Acme"}), 4096), "Acme||"},
      {"a formatted part too short for the product",
       raw(SmbiosStructure(1, std::string("\x01", 1), {"Acme", "Desk"}), 4096), "Acme||"},
      {"strings without their end stop the walk", raw(system1.substr(0, 12), 12), "||"},
      {"a header alone", raw("", 0), "the SMBIOS tables hold no BIOS or system information"},
      {"a structure length below 4", raw(std::string("\x01\x02\x00\x00", 4) + system1, 4096),
       "the SMBIOS tables hold no BIOS or system information"},
      {"shorter than the header", std::string(7, '\0'), "the SMBIOS data is shorter than its header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<SmbiosStrings> s = ParseSmbios(c.raw);
    // One column serves both outcomes without confusion: a success always contains two bars and
    // the expected error texts contain none.
    if (s) {
      EXPECT_EQ(s->manufacturer + "|" + s->product + "|" + s->biosVendor, c.expected);
    } else {
      EXPECT_EQ(s.error().text, c.expected);
    }
  }
}

TEST(CheckerVmSignalsParse, AcpiIdsAndPciVendors) {
  EXPECT_EQ(AcpiOemId(AcpiTable("FACP", "VRTUAL")).value(), "VRTUAL");
  EXPECT_EQ(AcpiOemId(AcpiTable("FACP", "VBOX")).value(), "VBOX") << "trailing blanks removed";
  // The id takes up offsets 10 to 15, so 15 bytes end one short of it.
  EXPECT_FALSE(AcpiOemId(std::string(15, 'x')));
  // Ten characters hold two whole ids, and the remaining two are ignored.
  EXPECT_THAT(FirmwareTableIdList("FACPDSDTxy"), ElementsAre(0x50434146u, 0x54445344u)) << "a part id is dropped";

  // The vendor is exactly four hex digits in either case, and may end the text. Three digits, a G
  // among them or a missing VEN_ part give no vendor, not a partial number.
  EXPECT_EQ(PciVendor("PCI\\VEN_15AD&DEV_0405&SUBSYS_040515AD&REV_00\\3&61AAA01&0&78"), 0x15AD);
  EXPECT_EQ(PciVendor("pci\\ven_80ee&dev_cafe"), 0x80EE);
  EXPECT_EQ(PciVendor("PCI\\VEN_1AF4"), 0x1AF4);
  EXPECT_EQ(PciVendor("USB\\VID_15AD&PID_0001\\5&1"), std::nullopt) << "another enumerator";
  EXPECT_EQ(PciVendor("PCI\\VEN_15A"), std::nullopt);
  EXPECT_EQ(PciVendor("PCI\\VEN_15AG&DEV_0405"), std::nullopt);
  EXPECT_EQ(PciVendor("PCI\\DEV_0405"), std::nullopt);
}

TEST(CheckerVmSignalsParse, ShownTextIsPrintableAndQuoted) {
  // NULs at the end are padding and are dropped.
  EXPECT_EQ(Shown(std::string("KVMKVMKVM\0\0\0", 12)), "\"KVMKVMKVM\"");
  // A NUL with text after it is kept and shown as \x00. Quotes and backslashes get a backslash,
  // and bytes outside printable ASCII appear as lower-case hex, so the two bytes of a UTF-8 letter
  // are shown one by one.
  EXPECT_EQ(Shown(std::string("a\0b\"\\\x7F\xC3\xA9", 8)), "\"a\\x00b\\\"\\\\\\x7f\\xc3\\xa9\"");
  EXPECT_EQ(Shown(""), "\"\"");
}

}  // namespace
}  // namespace checker
