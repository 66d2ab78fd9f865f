#pragma once
// The stronger virtual machine judgement of a build with PELLOMAR_VM_SIGNALS:
// besides the first video controller's name, the processor's own word
// (CPUID), the firmware's strings (SMBIOS, ACPI) and the vendors of the PCI
// devices present. Each signal is read as raw facts through the System; the
// rule below judges them and names the signal that decided.
//
// A signal that cannot be read is reported and judges nothing; the others
// decide. CPUID cannot fail, and nothing in the registry or COM steers it.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/error.h"
#include "checker/system.h"

namespace checker {

// --- the processor
inline constexpr std::uint32_t kCpuidFeatures = 1;             // ECX bit 31: a hypervisor is present
inline constexpr std::uint32_t kCpuidHypervisor = 0x40000000;  // EAX: its highest leaf; EBX ECX EDX: its vendor
inline constexpr std::uint32_t kCpuidHvFeatures = 0x40000003;  // Hyper-V: EBX, the partition's privileges
inline constexpr std::uint32_t kCpuidSecondVendor = 0x40000100;  // KVM's own leaves behind Hyper-V's
// Hyper-V's vendor, which the root partition of a physical desk (Hyper-V,
// VBS, HVCI, WSL2, Windows Sandbox) shows as well as a guest.
inline constexpr std::string_view kHyperVVendor = "Microsoft Hv";

struct CpuSignals {
  bool hypervisorBit = false;     // leaf 1, ECX bit 31
  std::uint32_t maxLeaf = 0;      // leaf 0x40000000, EAX
  std::string vendor;             // leaf 0x40000000, EBX ECX EDX: 12 bytes as they stand
  std::uint32_t privileges = 0;   // leaf 0x40000003, EBX (bit 0: CreatePartitions, the root's)
  std::string secondVendor;       // leaf 0x40000100, EBX ECX EDX
  // Hyper-V's vendor and the CreatePartitions privilege: the root partition,
  // that is the physical desk's own Windows running above the hypervisor.
  bool RootPartition() const;
};
CpuSignals ReadCpuSignals(System& sys);
// The hypervisor a leaf 0x40000000 or 0x40000100 vendor names when it is a
// guest's ("KVM", "bhyve"); "" for Hyper-V's (which the root partition shows
// too) and for a vendor not known.
std::string_view GuestHypervisor(std::string_view vendor);

// --- the firmware
inline constexpr std::uint32_t kFirmwareAcpi = 0x41435049;  // 'ACPI'
inline constexpr std::uint32_t kFirmwareRsmb = 0x52534D42;  // 'RSMB': the raw SMBIOS tables

struct SmbiosStrings {
  std::string manufacturer;  // type 1, System Information
  std::string product;       // type 1
  std::string biosVendor;    // type 0, BIOS Information
};
// GetSystemFirmwareTable('RSMB')'s bytes: an 8-byte header (its last four
// bytes the length of the tables) and the structures.
Result<SmbiosStrings> ParseSmbios(std::string_view raw);
// The OEM id (6 bytes at offset 10 of the header) of an ACPI table, trailing
// blanks removed; an error when the bytes are too short for a header.
Result<std::string> AcpiOemId(std::string_view table);
// EnumSystemFirmwareTables' list: 4-byte table ids, little-endian.
std::vector<std::uint32_t> FirmwareTableIdList(std::string_view raw);
// The vendor of a PCI device instance id ("PCI\VEN_15AD&DEV_0405&..."),
// nothing when the id names none.
std::optional<std::uint16_t> PciVendor(std::string_view instanceId);

// What the firmware and the devices said. Read once per process when they
// could be read: none of them changes while the machine runs.
struct FirmwareSignals {
  Result<SmbiosStrings> smbios = Fail("not read");
  Result<std::vector<std::string>> acpiOemIds = Fail("not read");  // one per table, in the system's order
  Result<std::vector<std::uint16_t>> pciVendors = Fail("not read");  // ascending, each once
};
// Reads the firmware signals, keeping each one the first time it is read;
// one that failed is read again at the next check. Shared by concurrent
// checks; its lock is held only to copy or store, never while reading.
class VmSignalCache {
 public:
  FirmwareSignals Get(System& sys);

 private:
  std::mutex mu_;
  FirmwareSignals kept_;
};
FirmwareSignals ReadFirmwareSignals(System& sys);

// --- the rule
struct VmSignals {
  Result<std::string> videoController;  // the first controller's name, or why the query gave none
  CpuSignals cpu;
  FirmwareSignals firmware;
};

// One signal as the judgement saw it.
struct SignalReading {
  std::string_view signal;  // "cpu vendor", as the log line and --diagnose name it
  std::string value;        // what was read, for people ("not read: ..." when it could not be)
  bool guest = false;       // it meets its row of the rule: a guest
};
struct VmJudgement {
  std::vector<SignalReading> readings;  // every signal, in the rule's order
  std::optional<std::size_t> decided;   // the first reading of a guest; none: not a virtual machine
  bool rootPartition = false;           // the CPU says: Hyper-V's root partition
  bool vm() const { return decided.has_value(); }
};

// One row of the rule: the signal it looks at and what makes it a guest's.
// The rows are tried in this order and the first that meets decides `vm`;
// when none does, the machine is not a virtual machine.
struct VmRuleRow {
  std::string_view signal;
  std::string_view meaning;  // when the row meets, for --diagnose
};
inline constexpr VmRuleRow kVmRule[] = {
    {"video controller", "its name, lower-cased, holds \"vmware\" or \"virtual\", and it is no exempt adapter"},
    {"cpu vendor", "CPUID 0x40000000 names a guest's hypervisor"},
    {"cpu second vendor", "CPUID 0x40000100 names a guest's hypervisor (KVM or Xen behind Hyper-V enlightenments)"},
    {"cpu partition", "the hypervisor is Hyper-V and CPUID 0x40000003 EBX bit 0 (CreatePartitions) is clear: a guest"},
    {"cpu hypervisor bit", "CPUID 1 ECX bit 31 is set, and this is not Hyper-V's root partition"},
    {"smbios", "the manufacturer, product or BIOS vendor is a hypervisor's"},
    {"acpi", "an ACPI table's OEM id is a hypervisor's"},
    {"pci", "a PCI device present has a hypervisor's vendor id"},
};

VmJudgement JudgeVm(const VmSignals& signals);
// "video controller: \"NAME\"; cpu vendor: \"bhyve bhyve \" (bhyve) [guest]; ...":
// every reading, a guest's marked.
std::string ReadingsText(const VmJudgement& judgement);
// "cpu vendor: \"bhyve bhyve \" (bhyve)", or why no signal decided.
std::string DecisionText(const VmJudgement& judgement);

// Printable ASCII as it stands within double quotes; a quote, a backslash and
// any other byte as an escape (\" \\ \xNN); trailing NUL bytes dropped.
std::string Shown(std::string_view bytes);

}  // namespace checker
