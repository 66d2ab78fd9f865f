// The checker subsystem's System over Windows: each operation forwards to
// the adapter of its job (win/checker_adapters.h).
#include <windows.h>

#include <chrono>
#include <ctime>

#include "checker/system.h"
#include "win/checker_adapters.h"
#include "win/files.h"
#include "win/wiring.h"
#include "winbase/error.h"

namespace win {

namespace {

// Holds no state: its overrides pass their arguments on and hand back the adapter's result
// unchanged, so a failure inside a checker::Result reaches the checker as the adapter reported it.
// Most adapters share the name of their override, which makes the win:: in front of the call
// necessary: without it the name would find the member itself and the call would recurse without
// end.
class WinCheckerSystem final : public checker::System {
 public:
  void EnableDebugPrivilege() override { win::EnableDebugPrivilege(); }
  void DeclareSystemLibraries() override { win::DeclareSystemLibraries(); }

  std::string TempDir() override { return win::TempDir(); }
  bool WholeFileReadable(const std::string& path) override { return win::WholeFileReadable(path); }
  // Answered by winbase, not by a function of win; like the two clocks below it has no adapter of
  // its own.
  std::string ErrorText(std::uint32_t code) override { return winbase::ErrorText(code); }

  checker::Result<std::vector<checker::WmiName>> VideoControllerRows() override { return win::VideoControllerRows(); }
  checker::CpuidRegisters Cpuid(std::uint32_t leaf) override { return win::Cpuid(leaf); }
  checker::Result<std::string> FirmwareTableIds(std::uint32_t provider) override {
    return win::FirmwareTableIds(provider);
  }
  checker::Result<std::string> FirmwareTable(std::uint32_t provider, std::uint32_t id) override {
    return win::FirmwareTable(provider, id);
  }
  checker::Result<std::vector<std::string>> PresentDeviceIds(std::string_view enumerator) override {
    return win::PresentDeviceIds(enumerator);
  }

  checker::Result<int> RemoteSessionMetric() override { return win::RemoteSessionMetric(); }
  // The opened key belongs to the caller through the unique_ptr; nothing here keeps a reference to
  // it. OpenProcessToEnd hands over its object in the same way.
  checker::Result<std::unique_ptr<checker::RegistryKey>> OpenLocalMachineKey(std::string_view path) override {
    return win::OpenLocalMachineKey(path);
  }
  checker::Result<std::uint32_t> OwnSessionId() override { return win::OwnSessionId(); }
  checker::Result<std::uint32_t> ProcessSessionId(std::int32_t pid) override { return win::ProcessSessionId(pid); }

  std::optional<std::string> Getenv(std::string_view name) override { return win::Getenv(name); }
  // Seconds of the system's clock, widened to 64 bits whatever the size of time_t. This clock can
  // jump forwards or back when the machine's time is set, so a span measured with it can come out
  // wrong or negative.
  std::int64_t WallClockSeconds() override { return static_cast<std::int64_t>(std::time(nullptr)); }
  // Never runs backwards, which makes it the clock for timeouts and durations. Its zero point is
  // arbitrary: only the difference of two readings means something.
  std::chrono::steady_clock::time_point SteadyNow() override { return std::chrono::steady_clock::now(); }
  checker::HttpResult HttpGet(const checker::HttpHop& hop) override { return win::HttpGet(hop); }
  std::string HttpErrorMessage(std::uint32_t code) override { return win::HttpErrorMessage(code); }

  checker::Result<std::vector<std::int32_t>> EnumProcessIds(std::size_t capacity) override {
    return win::EnumProcessIds(capacity);
  }
  checker::Result<std::vector<checker::ProcessEntry>> ProcessSnapshot() override { return win::ProcessSnapshot(); }
  checker::TokenAccount ProcessAccount(std::int32_t pid) override { return win::ProcessAccount(pid); }
  checker::Result<checker::ImageFile> ProcessImageFile(std::int32_t pid) override {
    return win::ProcessImageFile(pid);
  }
  checker::Result<std::string> OriginalFilename(const std::string& path) override {
    return win::OriginalFilename(path);
  }

  checker::ProgramRun RunSystemProgram(std::string_view file, const std::vector<std::string>& args,
                                       bool captureOutput) override {
    return win::RunSystemProgram(file, args, captureOutput);
  }
  checker::ProcessQuery QueryProcess(std::int32_t pid) override { return win::QueryProcess(pid); }
  checker::Result<std::unique_ptr<checker::ProcessToEnd>> OpenProcessToEnd(std::int32_t pid) override {
    return win::OpenProcessToEnd(pid);
  }

  std::optional<std::uint32_t> ProcessAffinityMask() override { return win::ProcessAffinityMask(); }
  std::uint32_t SystemProcessorCount() override { return win::SystemProcessorCount(); }
  std::optional<std::uint64_t> TotalPhysicalMemory() override { return win::TotalPhysicalMemory(); }
};

}  // namespace

// The one instance, built on the first call and alive until the program exits. The language makes
// that first construction safe for threads arriving together. Callers get a reference and must not
// delete it.
checker::System& CheckerSystem() {
  static WinCheckerSystem system;
  return system;
}

}  // namespace win
