// The registry: keys of HKEY_LOCAL_MACHINE read for the checks, and the
// machine's overrides under HKLM\Software\Pellomar.
#include "win/common.h"  // windows.h first

#include <algorithm>

#include "win/checker_adapters.h"

namespace win {

namespace {

class RegKey : public checker::RegistryKey {
 public:
  HKEY* put() { return key_.put(); }
  checker::RegistryRead Query(std::string_view valueName, std::uint32_t bufferSize) override {
    checker::RegistryRead r;
    std::string buffer(bufferSize, '\0');
    DWORD type = 0, size = bufferSize;
    LSTATUS st = ::RegQueryValueExW(key_.get(), Wide(valueName).c_str(), nullptr, &type,
                                    reinterpret_cast<BYTE*>(buffer.data()), &size);
    r.status = static_cast<std::uint32_t>(st);
    r.type = type;
    r.size = size;
    if (st == ERROR_SUCCESS) {
      buffer.resize(std::min<size_t>(size, buffer.size()));
      r.data = std::move(buffer);
    }
    return r;
  }

 private:
  unique_hkey key_;
};

}  // namespace

checker::Result<std::unique_ptr<checker::RegistryKey>> OpenLocalMachineKey(std::string_view path) {
  auto key = std::make_unique<RegKey>();
  LSTATUS st = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, KEY_QUERY_VALUE, key->put());
  if (st != ERROR_SUCCESS) return checker::Fail(ErrorText(static_cast<DWORD>(st)), static_cast<DWORD>(st));
  return std::unique_ptr<checker::RegistryKey>(std::move(key));
}

std::optional<base::MachineValue> ReadMachineValue(std::string_view name) {
  // The 64-bit view, where policy writes machine settings on x64 Windows.
  unique_hkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(base::kOverridesKey).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      key.put()) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0;
  BYTE data[16];
  DWORD size = sizeof data;
  const LSTATUS rc = ::RegQueryValueExW(key.get(), Wide(name).c_str(), nullptr, &type, data, &size);
  // A value longer than the buffer is no DWORD: its type and length are what count.
  if (rc == ERROR_MORE_DATA) return base::MachineValue{type, std::string(size, '\xff')};
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return base::MachineValue{type, std::string(reinterpret_cast<const char*>(data), size)};
}

}  // namespace win
