// The registry: keys of HKEY_LOCAL_MACHINE read for the checks, and the
// machine's overrides under HKLM\Software\Pellomar.
#include "win/registry.h"

#include <windows.h>

#include <algorithm>

#include "win/checker_adapters.h"
#include "winbase/error.h"
#include "winbase/handles.h"
#include "winbase/text.h"

namespace win {

namespace {

class RegKey : public checker::RegistryKey {
 public:
  HKEY* put() { return key_.put(); }
  checker::RegistryRead Query(std::string_view valueName, std::uint32_t bufferSize) override {
    checker::RegistryRead r;
    std::string buffer(bufferSize, '\0');
    DWORD type = 0, size = bufferSize;
    LSTATUS st = ::RegQueryValueExW(key_.get(), winbase::Wide(valueName).c_str(), nullptr, &type,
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
  winbase::unique_hkey key_;
};

}  // namespace

checker::Result<std::unique_ptr<checker::RegistryKey>> OpenLocalMachineKey(std::string_view path) {
  auto key = std::make_unique<RegKey>();
  LSTATUS st = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, winbase::Wide(path).c_str(), 0, KEY_QUERY_VALUE, key->put());
  if (st != ERROR_SUCCESS) return checker::Fail(winbase::ErrorText(static_cast<DWORD>(st)), static_cast<DWORD>(st));
  return std::unique_ptr<checker::RegistryKey>(std::move(key));
}

std::optional<base::MachineValue> ReadMachineValue(std::string_view name) {
  // The 64-bit view, where policy writes machine settings on x64 Windows.
  winbase::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, winbase::Wide(base::kOverridesKey).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      key.put()) != ERROR_SUCCESS)
    return std::nullopt;
  // Texts (HttpHosts) are read whole up to 64 KiB; past that a value is
  // no setting of ours: its type and length are what count.
  constexpr DWORD kMaxBytes = 64u << 10;
  const std::wstring valueName = winbase::Wide(name);
  std::string data(64, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS rc = ::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc == ERROR_MORE_DATA) {
      if (size > kMaxBytes) return base::MachineValue{type, std::string(size, '\xff')};
      data.resize(size);  // the value may grow meanwhile: asked again
      continue;
    }
    if (rc != ERROR_SUCCESS) return std::nullopt;
    data.resize(std::min<std::size_t>(size, data.size()));
    return base::MachineValue{type, std::move(data)};
  }
  return std::nullopt;
}

}  // namespace win
