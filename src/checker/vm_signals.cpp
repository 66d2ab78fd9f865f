// The signals of the stronger virtual machine judgement and the one rule over them.
#include "checker/vm_signals.h"

#include <algorithm>
#include <set>

#include "checker/checks.h"
#include "checker/text.h"

namespace checker {

namespace {

// The vendors of leaf 0x40000000 (and 0x40000100) that only a guest shows,
// as the hypervisors write them: 12 bytes, short ones padded with NULs.
struct Vendor {
  // Compared whole against the twelve bytes Registers() yields, so the padding NULs count as part
  // of the signature.
  std::string_view signature;
  std::string_view hypervisor;
};
// The padded entries give their length because a view built from a plain literal ends at its first
// NUL: "KVMKVMKVM" would be nine characters and never equal the twelve bytes read. Hyper-V's
// vendor is absent, since a physical machine running Hyper-V shows it too; JudgeVm treats it
// separately.
constexpr Vendor kGuestVendors[] = {
    {{"KVMKVMKVM\0\0\0", 12}, "KVM"},
    {"Linux KVM Hv", "KVM"},
    {"VMwareVMware", "VMware"},
    {"VBoxVBoxVBox", "VirtualBox"},
    {"XenVMMXenVMM", "Xen"},
    {"prl hyperv  ", "Parallels"},
    {" lrpepyh  vr", "Parallels"},  // the byte order of older Parallels versions
    {"TCGTCGTCGTCG", "QEMU (TCG)"},
    {"bhyve bhyve ", "bhyve"},
    {"ACRNACRNACRN", "ACRN"},
    {{"QNXQVMBSQG\0\0", 12}, "QNX"},
    {"HAXMHAXMHAXM", "Intel HAXM"},
    {{"Jailhouse\0\0\0", 12}, "Jailhouse"},
    {"OpenBSDVMM58", "OpenBSD vmm"},
    {"___ NVMM ___", "NetBSD NVMM"},
    {"UnisysSpar64", "Unisys s-Par"},
};

// SMBIOS texts of hypervisors, lower-cased; compared with the manufacturer,
// the product and the BIOS vendor, each lower-cased and trimmed.
struct FirmwareText {
  // Has to be written in lower case, since the field is lower-cased before the comparison.
  std::string_view text;
  // Set for short or general words: "kvm" as a part would also match a longer product name that
  // merely contains those letters.
  bool whole;  // the whole string, else a part of it
  std::string_view hypervisor;
};
constexpr FirmwareText kSmbiosTexts[] = {
    {"vmware", false, "VMware"},        // "VMware, Inc.", "VMware Virtual Platform", "VMware7,1"
    {"virtualbox", false, "VirtualBox"},
    {"innotek gmbh", true, "VirtualBox"},
    {"qemu", false, "QEMU"},            // manufacturer "QEMU"
    {"ovmf", false, "QEMU"},            // BIOS vendor "EFI Development Kit II / OVMF"
    {"bochs", true, "Bochs"},
    {"kvm", true, "KVM"},               // product "KVM" (Red Hat)
    {"xen", true, "Xen"},
    {"hvm domu", true, "Xen"},
    {"parallels", false, "Parallels"},  // "Parallels Software International Inc.", "Parallels Virtual Platform"
    {"virtual machine", true, "Hyper-V"},  // product of "Microsoft Corporation"
    {"bhyve", true, "bhyve"},
};

// ACPI OEM ids of hypervisors, as the tables carry them (trailing blanks removed).
struct Named {
  std::string_view id;
  std::string_view hypervisor;
};
// Matched whole and case-sensitively, so "Xen" matches while "XEN" would not.
constexpr Named kAcpiOemIds[] = {
    {"VRTUAL", "Hyper-V"}, {"VBOX", "VirtualBox"}, {"BOCHS", "QEMU"}, {"QEMU", "QEMU"},      {"VMWARE", "VMware"},
    {"Xen", "Xen"},        {"BHYVE", "bhyve"},     {"FIRECK", "Firecracker"},
};

struct PciId {
  std::uint16_t vendor;
  std::string_view hypervisor;
};
constexpr PciId kPciVendors[] = {
    {0x15AD, "VMware"}, {0x80EE, "VirtualBox"}, {0x1AF4, "virtio"}, {0x1B36, "QEMU"}, {0x1234, "QEMU"},
    {0x1414, "Hyper-V"}, {0x1AB8, "Parallels"}, {0x5853, "Xen"},
};

// Reads four bytes, lowest first: 10 01 00 00 gives 0x110. There is no bounds check, so the caller
// must ensure at + 4 <= b.size(). The casts through unsigned char keep a byte from 0x80 up from
// being sign-extended over the higher bytes.
std::uint32_t Le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The hypervisor leaves spell their vendor in the order EBX, ECX, EDX, low byte first, unlike the
// EBX, EDX, ECX of the processor's own vendor leaf. An EBX of 0x4B4D564B becomes "KVMK".
std::string Registers(const CpuidRegisters& r) {
  std::string s;
  for (std::uint32_t v : {r.ebx, r.ecx, r.edx})
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}

// The first field that matches names the hypervisor. For a Hyper-V guest "Microsoft Corporation"
// matches nothing, then the product "Virtual Machine" does; the manufacturer alone is no sign, as
// physical machines carry it too.
std::string_view SmbiosHypervisor(const SmbiosStrings& s) {
  for (const std::string* field : {&s.manufacturer, &s.product, &s.biosVendor}) {
    const std::string lower = ToLowerUtf8(TrimSpace(*field));
    for (const FirmwareText& t : kSmbiosTexts)
      if (t.whole ? lower == t.text : lower.find(t.text) != std::string::npos) return t.hypervisor;
  }
  return {};
}

std::string_view AcpiHypervisor(std::string_view oemId) {
  for (const Named& n : kAcpiOemIds)
    if (oemId == n.id) return n.hypervisor;
  return {};
}

std::string_view PciHypervisor(std::uint16_t vendor) {
  for (const PciId& p : kPciVendors)
    if (vendor == p.vendor) return p.hypervisor;
  return {};
}

// Fills from the last digit backwards and keeps leading zeros: 0x5AD becomes "05AD".
std::string Hex4(std::uint16_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) s[i] = kDigits[v & 0xF];
  return s;
}

// A value without a known hypervisor stays bare, so the log shows "8086" beside "15AD (VMware)".
std::string WithHypervisor(std::string value, std::string_view hypervisor) {
  if (!hypervisor.empty()) value += " (" + std::string(hypervisor) + ")";
  return value;
}

// A failed read is kept only until a later read succeeds.
template <class T>
void KeepIfRead(Result<T>& kept, const Result<T>& fresh) {
  // A value already kept is not replaced, so when two callers read at the same time the first one
  // stored stays.
  if (!kept && fresh) kept = fresh;
}

}  // namespace

// Quotes bytes for the log on a single line: a line break becomes \x0a, and a NUL before the last
// other byte \x00. Trailing NULs are dropped, so KVM's padded vendor reads "KVMKVMKVM".
std::string Shown(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  std::string out = "\"";
  for (char c : bytes) {
    // As a signed char, a byte from 0x80 up would be negative and index kDigits out of range.
    const auto u = static_cast<unsigned char>(c);
    // The backslash is escaped too, so text that already contains \x41 cannot be mistaken for an
    // escaped byte.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += "\\x";
      out += kDigits[u >> 4];
      out += kDigits[u & 0xF];
    }
  }
  return out + "\"";
}

// --- the processor

bool CpuSignals::RootPartition() const {
  // Bit 0 is CreatePartitions, which Hyper-V grants its root partition. The vendor and the highest
  // leaf are tested as well because the privileges value means nothing under another hypervisor or
  // when the leaf does not exist.
  return vendor == kHyperVVendor && maxLeaf >= kCpuidHvFeatures && (privileges & 1u) != 0;
}

CpuSignals ReadCpuSignals(System& sys) {
  CpuSignals cpu;
  // Bit 31 of ECX is the hypervisor-present bit; the shift binds tighter than the &.
  cpu.hypervisorBit = (sys.Cpuid(kCpuidFeatures).ecx >> 31 & 1u) != 0;
  const CpuidRegisters hv = sys.Cpuid(kCpuidHypervisor);
  cpu.maxLeaf = hv.eax;
  cpu.vendor = Registers(hv);
  // Read whatever the hypervisor range holds: a leaf it does not have gives
  // zeros or another leaf's values, which name no vendor and grant nothing
  // that is judged without Hyper-V's vendor.
  cpu.privileges = sys.Cpuid(kCpuidHvFeatures).ebx;
  // A hypervisor that imitates Hyper-V in the first range, as KVM can, may show its own signature
  // here, so both vendors are judged.
  cpu.secondVendor = Registers(sys.Cpuid(kCpuidSecondVendor));
  return cpu;
}

std::string_view GuestHypervisor(std::string_view vendor) {
  for (const Vendor& v : kGuestVendors)
    if (vendor == v.signature) return v.hypervisor;
  return {};
}

// --- the firmware

Result<SmbiosStrings> ParseSmbios(std::string_view raw) {
  // The raw data starts with an 8-byte header whose last four bytes hold the length of the tables.
  if (raw.size() < 8) return Fail("the SMBIOS data is shorter than its header");
  // The stated length is capped by what is really there: 108 bytes that claim 200 give a view of
  // 100.
  const std::string_view t = raw.substr(8, std::min<std::size_t>(Le32(raw, 4), raw.size() - 8));
  SmbiosStrings found;
  // The first structure of each kind counts, and the walk ends once both have been seen.
  bool bios = false, system = false;
  std::size_t pos = 0;
  while (pos + 4 <= t.size() && !(bios && system)) {
    const auto type = static_cast<unsigned char>(t[pos]);
    const auto length = static_cast<unsigned char>(t[pos + 1]);
    // A length below 4 would not even cover the structure's own header, and type 127 marks the end
    // of the tables. Stopping here keeps what was already found.
    if (length < 4 || pos + length > t.size() || type == 127) break;
    // The strings follow the formatted part, each ending in NUL; the set ends
    // with one more NUL (two NULs alone when there is no string).
    std::vector<std::string_view> strings;
    // next stays npos until the end of the string set is found, which marks a truncated structure.
    std::size_t s = pos + length, next = std::string_view::npos;
    if (s + 1 < t.size() && t[s] == '\0' && t[s + 1] == '\0') {
      next = s + 2;
    } else {
      // For "A\0B\0\0" this collects A and B; after B's NUL, s stands on the closing NUL and next
      // is the byte behind it.
      while (s < t.size()) {
        const std::size_t end = t.find('\0', s);
        if (end == std::string_view::npos) break;
        strings.push_back(t.substr(s, end - s));
        s = end + 1;
        if (s < t.size() && t[s] == '\0') {
          next = s + 1;
          break;
        }
      }
    }
    // The byte at the offset is a string number counted from 1, with 0 for none: a 2 picks
    // strings[1]. An offset beyond the formatted part, or a number with no string behind it, gives
    // an empty text instead of reading into other data.
    auto text = [&](std::size_t offset) {
      const std::size_t index = offset < length ? static_cast<unsigned char>(t[pos + offset]) : 0;
      return index == 0 || index > strings.size() ? std::string() : std::string(TrimSpace(strings[index - 1]));
    };
    // In a BIOS structure (type 0) byte 4 numbers the vendor; in a system structure (type 1) bytes
    // 4 and 5 number the manufacturer and the product.
    if (type == 0 && !bios) {
      found.biosVendor = text(4);
      bios = true;
    } else if (type == 1 && !system) {
      found.manufacturer = text(4);
      found.product = text(5);
      system = true;
    }
    // Tested after the fields are taken, so a last structure whose string set is cut off still
    // contributes the strings that were complete.
    if (next == std::string_view::npos) break;
    pos = next;
  }
  // One of the two is enough; the other's fields stay empty and match no entry of kSmbiosTexts.
  if (!bios && !system) return Fail("the SMBIOS tables hold no BIOS or system information");
  return found;
}

// The OEM id is six bytes at offset 10, so 16 bytes suffice and the rest of the header is not
// required. "VBOX" followed by two blanks comes back as "VBOX", the form kAcpiOemIds uses.
Result<std::string> AcpiOemId(std::string_view table) {
  if (table.size() < 16) return Fail("an ACPI table is shorter than its header");
  std::string_view id = table.substr(10, 6);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\0')) id.remove_suffix(1);
  return std::string(id);
}

// Order and duplicates are kept, and one to three bytes left over at the end are ignored.
std::vector<std::uint32_t> FirmwareTableIdList(std::string_view raw) {
  std::vector<std::uint32_t> ids;
  for (std::size_t at = 0; at + 4 <= raw.size(); at += 4) ids.push_back(Le32(raw, at));
  return ids;
}

// "PCI\VEN_15AD&DEV_0405" gives 0x15AD. An id of another bus, or one without four hex digits after
// "VEN_", gives nullopt.
std::optional<std::uint16_t> PciVendor(std::string_view instanceId) {
  const std::string upper = [&] {
    std::string u(instanceId);
    for (char& c : u)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
  }();
  if (!upper.starts_with("PCI\\")) return std::nullopt;
  const std::size_t ven = upper.find("VEN_");
  // Four characters for "VEN_" and four for the digits must fit, which keeps the loop below within
  // the string.
  if (ven == std::string::npos || ven + 8 > upper.size()) return std::nullopt;
  std::uint16_t v = 0;
  for (std::size_t i = ven + 4; i < ven + 8; ++i) {
    const char c = upper[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    // Each digit shifts the earlier ones up by four bits: 0x1, 0x15, 0x15A, 0x15AD.
    v = static_cast<std::uint16_t>(v << 4 | d);
  }
  return v;
}

namespace {

Result<SmbiosStrings> ReadSmbios(System& sys) {
  Result<std::string> raw = sys.FirmwareTable(kFirmwareRsmb, 0);
  if (!raw) return std::unexpected(std::move(raw.error()));
  return ParseSmbios(*raw);
}

// A table that cannot be read does not fail the whole signal; an error is returned when the list
// cannot be read or is empty, or when no table yields an id.
Result<std::vector<std::string>> ReadAcpiOemIds(System& sys) {
  Result<std::string> list = sys.FirmwareTableIds(kFirmwareAcpi);
  if (!list) return std::unexpected(std::move(list.error()));
  // Several tables may share an id (SSDT); the system gives the first of them.
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id : FirmwareTableIdList(*list))
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  if (ids.empty()) return Fail("the system lists no ACPI table");
  std::vector<std::string> oemIds;
  std::optional<Error> firstError;
  for (std::uint32_t id : ids) {
    Result<std::string> table = sys.FirmwareTable(kFirmwareAcpi, id);
    Result<std::string> oem = table ? AcpiOemId(*table) : std::unexpected(std::move(table.error()));
    if (oem) {
      oemIds.push_back(std::move(*oem));
    } else if (!firstError) {
      firstError = std::move(oem.error());
    }
  }
  // firstError is set here: ids is not empty, and each table has added either an OEM id or an
  // error.
  if (oemIds.empty()) return std::unexpected(std::move(*firstError));
  return oemIds;
}

// The set drops duplicates and sorts the vendors, so the log text does not depend on device order.
// Devices without a readable vendor are skipped, and an empty result still counts as a successful
// read.
Result<std::vector<std::uint16_t>> ReadPciVendors(System& sys) {
  Result<std::vector<std::string>> devices = sys.PresentDeviceIds("PCI");
  if (!devices) return std::unexpected(std::move(devices.error()));
  std::set<std::uint16_t> vendors;
  for (const std::string& id : *devices)
    if (auto v = PciVendor(id)) vendors.insert(*v);
  return std::vector<std::uint16_t>(vendors.begin(), vendors.end());
}

}  // namespace

FirmwareSignals ReadFirmwareSignals(System& sys) {
  return {ReadSmbios(sys), ReadAcpiOemIds(sys), ReadPciVendors(sys)};
}

// Parts that failed earlier are tried again on each call, while parts read once are reused.
// Callers running at the same time may read the same part twice, since the slow reads do not hold
// the lock.
FirmwareSignals VmSignalCache::Get(System& sys) {
  FirmwareSignals signals;
  {
    std::lock_guard lock(mu_);
    signals = kept_;
  }
  // Only what is not kept yet is read, outside the lock.
  if (!signals.smbios) signals.smbios = ReadSmbios(sys);
  if (!signals.acpiOemIds) signals.acpiOemIds = ReadAcpiOemIds(sys);
  if (!signals.pciVendors) signals.pciVendors = ReadPciVendors(sys);
  // Another caller may have stored values since the first lock, so each part is merged singly
  // instead of assigning signals over kept_.
  std::lock_guard lock(mu_);
  KeepIfRead(kept_.smbios, signals.smbios);
  KeepIfRead(kept_.acpiOemIds, signals.acpiOemIds);
  KeepIfRead(kept_.pciVendors, signals.pciVendors);
  return signals;
}

// --- the rule

VmJudgement JudgeVm(const VmSignals& s) {
  // The signal names come from kVmRule by position, so the add calls below must follow its order,
  // and each branch must add exactly one reading. Skipping one would put every later value under
  // the wrong name.
  VmJudgement j;
  j.rootPartition = s.cpu.RootPartition();
  auto add = [&](std::string value, bool guest) {
    j.readings.push_back({kVmRule[j.readings.size()].signal, std::move(value), guest});
  };
  // A failed read still takes its place in the readings but never counts as a sign of a guest.
  auto notRead = [](const Error& e) { return "not read: " + e.text; };

  if (!s.videoController) {
    add(notRead(s.videoController.error()), false);
  } else {
    const std::string_view rule = VmNameRule(*s.videoController);
    add(Shown(*s.videoController) + (rule == "exempt" ? " (a virtual display adapter of physical machines)" : ""),
        rule == "vmware" || rule == "virtual");
  }

  const CpuSignals& cpu = s.cpu;
  // Hyper-V's vendor alone proves no guest; the partition reading further down decides that.
  const bool hyperV = cpu.vendor == kHyperVVendor;
  const std::string_view guestVendor = GuestHypervisor(cpu.vendor);
  add(WithHypervisor(Shown(cpu.vendor), hyperV ? "Hyper-V" : guestVendor), !guestVendor.empty());
  const std::string_view secondVendor = GuestHypervisor(cpu.secondVendor);
  add(WithHypervisor(Shown(cpu.secondVendor), secondVendor), !secondVendor.empty());
  add(!hyperV           ? "not Hyper-V"
      : j.rootPartition ? "Hyper-V, CreatePartitions (the root partition)"
                        : "Hyper-V, no CreatePartitions (a guest)",
      hyperV && !j.rootPartition);
  // The bit is also set in Hyper-V's root partition, hence the exception. Under an unknown vendor
  // a set bit does count as a guest.
  add(cpu.hypervisorBit ? "set" : "clear", cpu.hypervisorBit && !j.rootPartition);

  const FirmwareSignals& f = s.firmware;
  if (!f.smbios) {
    add(notRead(f.smbios.error()), false);
  } else {
    const std::string_view hv = SmbiosHypervisor(*f.smbios);
    add(WithHypervisor("manufacturer " + Shown(f.smbios->manufacturer) + ", product " + Shown(f.smbios->product) +
                           ", BIOS vendor " + Shown(f.smbios->biosVendor),
                       hv),
        !hv.empty());
  }
  if (!f.acpiOemIds) {
    add(notRead(f.acpiOemIds.error()), false);
  } else {
    std::string ids;
    bool guest = false;
    std::vector<std::string_view> shown;
    for (const std::string& id : *f.acpiOemIds) {
      // Tables often share an OEM id, so each is shown once. The views in shown point into
      // s.firmware, which outlives the loop.
      if (std::find(shown.begin(), shown.end(), id) != shown.end()) continue;
      shown.push_back(id);
      const std::string_view hv = AcpiHypervisor(id);
      ids += (ids.empty() ? "OEM ids " : ", ") + WithHypervisor(Shown(id), hv);
      guest = guest || !hv.empty();
    }
    add(ids, guest);
  }
  if (!f.pciVendors) {
    add(notRead(f.pciVendors.error()), false);
  } else {
    std::string ids;
    bool guest = false;
    for (std::uint16_t v : *f.pciVendors) {
      const std::string_view hv = PciHypervisor(v);
      // The vendors 0x15AD and 0x8086 give "vendors 15AD (VMware), 8086", and the first alone
      // makes the reading a guest's.
      ids += (ids.empty() ? "vendors " : ", ") + WithHypervisor(Hex4(v), hv);
      guest = guest || !hv.empty();
    }
    add(ids.empty() ? std::string("no PCI device") : ids, guest);
  }

  // The first guest reading in rule order is named as the decision; later ones still appear in the
  // readings.
  for (std::size_t i = 0; i < j.readings.size(); ++i)
    if (j.readings[i].guest) {
      j.decided = i;
      break;
    }
  return j;
}

// Joins the readings as "name: value", separated by "; ", with " [guest]" after those that point
// to a guest.
std::string ReadingsText(const VmJudgement& j) {
  std::string out;
  for (const SignalReading& r : j.readings) {
    if (!out.empty()) out += "; ";
    out += std::string(r.signal) + ": " + r.value + (r.guest ? " [guest]" : "");
  }
  return out;
}

// The root partition is mentioned when no reading decided, to explain why a visible hypervisor did
// not count.
std::string DecisionText(const VmJudgement& j) {
  if (j.decided) {
    const SignalReading& r = j.readings[*j.decided];
    return std::string(r.signal) + ": " + r.value;
  }
  return j.rootPartition ? "no signal of a guest; the CPU runs in Hyper-V's root partition (a physical desk with "
                           "Hyper-V or VBS on)"
                         : "no signal of a guest";
}

}  // namespace checker
