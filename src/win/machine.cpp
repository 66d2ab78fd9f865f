// Facts of the machine and the process environment: the remote-session
// metric, environment variables, processor counts and the physical memory.
#include <windows.h>

#include <stdexcept>

#include "win/checker_adapters.h"
#include "win/library_loader.h"
#include "winbase/text.h"

namespace win {

namespace {

base::SystemProc* procGetSystemMetrics = nullptr;
base::SystemLibrary* kernel32 = nullptr;

}  // namespace

void DeclareSystemLibraries() {
  // Declared once, before any request; each loads at its first call.
  static base::SystemLibrary user32(SystemLibraryLoader(), "User32.dll");
  static base::SystemProc getSystemMetrics(user32, "GetSystemMetrics");
  static base::SystemLibrary kernel32Library(SystemLibraryLoader(), "Kernel32.dll");
  procGetSystemMetrics = &getSystemMetrics;
  kernel32 = &kernel32Library;
}

checker::Result<int> RemoteSessionMetric() {
  // Without the function the system cannot be asked: an error, never a local session.
  if (!procGetSystemMetrics) return checker::Fail("GetSystemMetrics is not declared");
  auto fn = procGetSystemMetrics->As<decltype(::GetSystemMetrics)>();
  if (!fn) return checker::Fail(LoadFailureText(fn.error()), fn.error().code);
  return (*fn)(SM_REMOTESESSION);
}

std::optional<std::string> Getenv(std::string_view name) {
  std::wstring wname = winbase::Wide(name);
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return winbase::Utf8(value);
}

std::optional<std::uint32_t> ProcessAffinityMask() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return std::nullopt;
  return static_cast<std::uint32_t>(process & 0xFFFFFFFFu);
}

std::uint32_t SystemProcessorCount() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

std::optional<std::uint64_t> TotalPhysicalMemory() {
  // Kernel32.dll is opened once for the process; the function is looked up
  // on every call. Either missing is a fault of the request (answer 500).
  if (!kernel32) throw std::runtime_error("Kernel32.dll is not declared");
  auto proc = kernel32->Resolve("GlobalMemoryStatusEx");
  if (!proc) throw std::runtime_error(LoadFailureText(proc.error()));
  auto fn = reinterpret_cast<decltype(::GlobalMemoryStatusEx)*>(*proc);
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;  // 64
  if (!fn(&status)) return std::nullopt;
  return status.ullTotalPhys;
}

}  // namespace win
