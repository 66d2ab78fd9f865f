// The raw facts of the virtual machine signals: CPUID, the firmware tables
// and the PCI devices present.
#include <windows.h>

#include <cfgmgr32.h>  // MAX_DEVICE_ID_LEN
#include <cpuid.h>
#include <setupapi.h>

#include <algorithm>
#include <vector>

#include "win/checker_adapters.h"
#include "winbase/error.h"
#include "winbase/handles.h"
#include "winbase/text.h"

namespace win {

namespace {

std::unexpected<checker::Error> Failure(std::string step, DWORD code) {
  return checker::Fail(step + ": " + winbase::ErrorText(code), code);
}

std::string ProviderName(std::uint32_t provider) {
  std::string name;
  // The highest byte comes first: 0x52534D42 gives "RSMB".
  for (int shift = 24; shift >= 0; shift -= 8) name += static_cast<char>(provider >> shift & 0xFF);
  return name;
}

}  // namespace

checker::CpuidRegisters Cpuid(std::uint32_t leaf) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Subleaf 0 is set explicitly, since some leaves read ECX as an input. The leaf itself is passed
  // on as given, not compared with the highest one the processor has.
  __cpuid_count(leaf, 0, eax, ebx, ecx, edx);
  return {eax, ebx, ecx, edx};
}

// The string holds raw bytes, four for each table identifier, not readable text.
checker::Result<std::string> FirmwareTableIds(std::uint32_t provider) {
  // The size first, then the list. The system answers 0 for no table (Wine:
  // for a provider it does not have) and for a failure, which sets the error.
  ::SetLastError(ERROR_SUCCESS);
  const UINT size = ::EnumSystemFirmwareTables(provider, nullptr, 0);
  if (size == 0) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SUCCESS) return std::string();
    return Failure("EnumSystemFirmwareTables(" + ProviderName(provider) + ")", error);
  }
  std::string ids(size, '\0');
  const UINT got = ::EnumSystemFirmwareTables(provider, ids.data(), size);
  if (got == 0) return Failure("EnumSystemFirmwareTables(" + ProviderName(provider) + ")", ::GetLastError());
  ids.resize(std::min<UINT>(got, size));
  return ids;
}

checker::Result<std::string> FirmwareTable(std::uint32_t provider, std::uint32_t id) {
  const std::string step = "GetSystemFirmwareTable(" + ProviderName(provider) + ")";
  // A table may only grow between the two calls in theory; one retry with the new size.
  ::SetLastError(ERROR_SUCCESS);
  UINT size = ::GetSystemFirmwareTable(provider, id, nullptr, 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Only the first pass can find 0 here, because a later size comes from a count larger than the
    // buffer. The error cleared before the call tells an empty table from a failed one.
    if (size == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_SUCCESS) return checker::Fail(step + ": the table is empty");
      return Failure(step, error);
    }
    std::string table(size, '\0');
    const UINT got = ::GetSystemFirmwareTable(provider, id, table.data(), size);
    if (got == 0) return Failure(step, ::GetLastError());
    // A count above the buffer's size is the size needed, not bytes copied. With 100 bytes offered
    // and 120 returned, the second pass offers 120; if that is too small as well, the loop ends in
    // ERROR_INSUFFICIENT_BUFFER.
    if (got <= size) {
      table.resize(got);
      return table;
    }
    size = got;
  }
  return Failure(step, ERROR_INSUFFICIENT_BUFFER);
}

// The enumerator, such as "PCI", limits the set to one bus. DIGCF_ALLCLASSES is what allows the
// class argument to be null.
checker::Result<std::vector<std::string>> PresentDeviceIds(std::string_view enumerator) {
  winbase::unique_devinfo devices(
      ::SetupDiGetClassDevsW(nullptr, winbase::Wide(enumerator).c_str(), nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  if (!devices) return Failure("SetupDiGetClassDevsW", ::GetLastError());
  std::vector<std::string> ids;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA device{};
    // The call checks this size and fails when it is not set.
    device.cbSize = sizeof device;
    if (!::SetupDiEnumDeviceInfo(devices.get(), i, &device)) {
      const DWORD error = ::GetLastError();
      // Running out of items is the normal end. Another error drops the identifiers gathered so
      // far, so a caller never gets a partial list as a success.
      if (error == ERROR_NO_MORE_ITEMS) break;
      return Failure("SetupDiEnumDeviceInfo", error);
    }
    std::vector<wchar_t> id(MAX_DEVICE_ID_LEN + 1);
    DWORD needed = 0;
    if (!::SetupDiGetDeviceInstanceIdW(devices.get(), &device, id.data(), static_cast<DWORD>(id.size()), &needed)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_INSUFFICIENT_BUFFER) return Failure("SetupDiGetDeviceInstanceIdW", error);
      id.resize(needed);
      if (!::SetupDiGetDeviceInstanceIdW(devices.get(), &device, id.data(), static_cast<DWORD>(id.size()), nullptr))
        return Failure("SetupDiGetDeviceInstanceIdW", ::GetLastError());
    }
    // The view is built from the pointer alone, so it stops at the terminator and leaves out the
    // unused rest of the buffer.
    ids.push_back(winbase::Utf8(std::wstring_view(id.data())));
  }
  return ids;
}

}  // namespace win
