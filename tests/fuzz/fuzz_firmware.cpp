// libFuzzer target over what the firmware and the device list hand the
// virtual machine check: SMBIOS tables, an ACPI table header, a table id list
// and a device instance id, all of which a guest's maker can write freely.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "checker/vm_signals.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto s = checker::ParseSmbios(bytes)) {
    // Every string is a part of the input (two fields may name the same one).
    for (const std::string* field : {&s->manufacturer, &s->product, &s->biosVendor})
      Check(field->size() + 8 <= size && std::string_view(bytes).find(*field) != std::string_view::npos);
  }
  if (auto id = checker::AcpiOemId(bytes)) Check(id->size() <= 6 && size >= 16);
  Check(checker::FirmwareTableIdList(bytes).size() == size / 4);
  (void)checker::PciVendor(bytes);
  const std::string shown = checker::Shown(bytes);
  Check(shown.size() >= 2 && shown.size() <= 2 + 4 * size);
  for (char c : shown) Check(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
  return 0;
}
