#pragma once
// The operating-system operations the checker subsystem needs. src/win
// implements them for real; unit tests implement them with scripted fakes.
//
// Each operation is one Windows call or one tight sequence of them and
// returns raw facts (bytes and a registry type, an error code, a list of
// names). The rules that judge those facts live in the portable code.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/switches.h"
#include "checker/error.h"

namespace checker {

// Registry value types and status codes as Windows numbers them.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
using base::kRegDword;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegQword = 11;
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorMoreData = 234;

// The outcome of one RegQueryValueExW call with a buffer of a given size.
struct RegistryRead {
  std::uint32_t status = kErrorSuccess;  // a Windows error code; kErrorMoreData when the buffer is too small
  std::uint32_t type = 0;                // REG_* type of the value
  std::uint32_t size = 0;                // size of the data in bytes (the size needed on kErrorMoreData)
  std::string data;                      // the data read (status kErrorSuccess only)
};

// An open registry key; destroying it closes the key.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual RegistryRead Query(std::string_view valueName, std::uint32_t bufferSize) = 0;
};

// One entry of a process snapshot.
struct ProcessEntry {
  std::int32_t pid = 0;
  std::string exeName;  // szExeFile, UTF-8
};

// The executable file of a process.
struct ImageFile {
  std::string path;             // its full path (UTF-8)
  std::uint64_t writeTime = 0;  // its last write time, in the system's file time units
};

// The account in a process's access token.
struct TokenAccount {
  bool tokenRead = false;     // the process and its token could be opened and read
  bool accountFound = false;  // LookupAccountSidW found the SID
  std::string domain;
  std::string name;
};

// One GET request without redirect handling: the adapter sends it (through
// the proxy, when one is named) and reads the answer. The portable code sets
// every bound; the adapter hands them to the system as they are.
struct HttpHop {
  std::string url;     // the whole URL, as requested
  bool https = false;
  std::string host;    // name or address, without IPv6 brackets
  std::uint16_t port = 0;
  std::string target;  // path and query ("/" for an empty path), as written in the URL
  std::string proxy;   // "host:port" of an HTTP proxy, empty for a direct connection
  std::string proxyUser;
  std::string proxyPassword;
  // No proxy named: the machine's WinHTTP proxy setting (the Windows service)
  // rather than a direct connection.
  bool machineProxy = false;
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds handshakeTimeout{10000};
  std::chrono::steady_clock::time_point deadline;  // the whole exchange ends by then
  std::size_t maxBodyBytes = std::numeric_limits<std::size_t>::max();  // reading stops past this many bytes

  // What is left of the deadline at NOW as a system timeout in milliseconds:
  // at least 1 (0 means "no limit" to the system), at most 0x7FFFFFFF.
  std::uint32_t MillisLeft(std::chrono::steady_clock::time_point now) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    return left <= 0 ? 1u : static_cast<std::uint32_t>(std::min<long long>(left, 0x7FFFFFFF));
  }
  // A step's own LIMIT, cut to what is left of the deadline at NOW.
  std::uint32_t StepMillis(std::chrono::milliseconds limit, std::chrono::steady_clock::time_point now) const {
    const auto own = static_cast<std::uint32_t>(std::clamp<long long>(limit.count(), 0, 0x7FFFFFFF));
    return std::min(own, MillisLeft(now));
  }
};

// What one hop got: the status line and the headers arrived.
struct HttpAnswer {
  HttpAnswer() = default;
  HttpAnswer(int status, std::string location, std::string body, std::string contentLength = {},
             std::uint32_t readError = 0)
      : status(status), location(std::move(location)), body(std::move(body)),
        contentLength(std::move(contentLength)), readError(readError) {}

  int status = 0;
  std::string location;  // the Location header, empty when absent
  // The bytes read: to the body's end, to a read failure, or to the first
  // read that took it past the hop's maxBodyBytes.
  std::string body;
  std::string contentLength;  // the Content-Length header as sent, empty when absent
  std::uint32_t readError = 0;  // the WinHTTP error that ended the body early, 0 when none did
};

// A hop that got no answer: the WinHTTP error code of the step that failed
// (ERROR_WINHTTP_TIMEOUT, too, when the deadline passed while the body was read).
using HttpResult = std::expected<HttpAnswer, std::uint32_t>;

// WinHTTP's error codes the fetch rules name.
inline constexpr std::uint32_t kWinHttpTimeout = 12002;
inline constexpr std::uint32_t kWinHttpNameNotResolved = 12007;
inline constexpr std::uint32_t kWinHttpCannotConnect = 12029;
inline constexpr std::uint32_t kWinHttpConnectionError = 12030;
inline constexpr std::uint32_t kWinHttpInvalidServerResponse = 12152;
inline constexpr std::uint32_t kWinHttpSecureFailure = 12175;
inline constexpr std::uint32_t kWinHttpSecureChannelError = 12157;
inline constexpr std::uint32_t kWinHttpSecureInvalidCa = 12045;
inline constexpr std::uint32_t kWinHttpSecureCertCnInvalid = 12038;
inline constexpr std::uint32_t kWinHttpSecureCertDateInvalid = 12037;

// One row of a WMI query, its Name as IWbemClassObject::Get gave it.
struct WmiName {
  std::int32_t getResult = 0;  // the HRESULT of Get("Name"); negative: the call failed
  bool isString = false;       // a VT_BSTR with a string (else null, or no string)
  std::string text;            // the string, UTF-8
};

// The four registers one CPUID instruction gave.
struct CpuidRegisters {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// What running one system program gave.
struct ProgramRun {
  bool started = false;
  std::uint32_t exitCode = 0;
  std::string output;  // standard output, when it was captured
  std::string error;   // why the program could not be started or waited for
};

// A process opened for query: the open's error (0 when it opened) and, when it
// opened, whether GetExitCodeProcess answered and with which code.
struct ProcessQuery {
  std::uint32_t openError = 0;
  bool exitCodeRead = false;
  std::uint32_t exitCode = 0;
};

// A process opened to be ended: every question below and the end itself go
// through its one handle (OpenProcess with PROCESS_TERMINATE, the query rights
// and READ_CONTROL), and destroying it closes the handle. While the handle is
// held, the process's id names no other process, so the answers by id are
// this process's too.
class ProcessToEnd {
 public:
  virtual ~ProcessToEnd() = default;
  // GetProcessId of the handle.
  virtual std::int32_t Id() = 0;
  // ProcessIdToSessionId of that id.
  virtual Result<std::uint32_t> SessionId() = 0;
  // Whether the token of the user logged on in SESSION grants PROCESS_TERMINATE
  // on the process: WTSQueryUserToken, DuplicateToken(SecurityImpersonation),
  // GetSecurityInfo(handle, SE_KERNEL_OBJECT, owner, group, DACL and integrity
  // label), AccessCheck with the process objects' generic mapping.
  virtual Result<bool> UserMayEnd(std::uint32_t session) = 0;
  // Whether the process's token names the same account as the token of the
  // user logged on in SESSION (OpenProcessToken, TokenUser, WTSQueryUserToken,
  // EqualSid): the candidate's programs, elevated or not, and no service's.
  virtual Result<bool> RunsAsSessionUser(std::uint32_t session) = 0;
  // QueryFullProcessImageNameW on the handle, then the file's last write time.
  virtual Result<ImageFile> Image() = 0;
  // NtQueryInformationProcess(ProcessBreakOnTermination): whether the system
  // stops when the process ends; a failure carries the NTSTATUS as its code.
  virtual Result<bool> Critical() = 0;
  // TerminateProcess(handle, exitCode): 0, or the error code of the failure.
  virtual std::uint32_t Terminate(std::uint32_t exitCode) = 0;
};

class System {
 public:
  virtual ~System() = default;

  // --- start-up
  // Tries to enable SeDebugPrivilege in the process's own token; failures are ignored.
  virtual void EnableDebugPrivilege() = 0;
  // Creates the lazy handles of the system libraries (User32.dll with
  // GetSystemMetrics, Kernel32.dll) without loading anything.
  virtual void DeclareSystemLibraries() = 0;

  // --- shared
  virtual std::string TempDir() = 0;
  virtual bool WholeFileReadable(const std::string& path) = 0;
  // The text of a Windows error code (the system error text rule).
  virtual std::string ErrorText(std::uint32_t code) = 0;

  // --- virtual machine probe
  // "Select * from Win32_VideoController": the Name of every row in WMI's
  // order, as Get gave it. COM is set up and released within the call.
  virtual Result<std::vector<WmiName>> VideoControllerRows() = 0;
  // CPUID with this leaf (sub-leaf 0), on the calling thread. It cannot fail.
  virtual CpuidRegisters Cpuid(std::uint32_t leaf) = 0;
  // EnumSystemFirmwareTables(provider): the ids of the provider's tables, 4 bytes each.
  virtual Result<std::string> FirmwareTableIds(std::uint32_t provider) = 0;
  // GetSystemFirmwareTable(provider, id): the table's bytes.
  virtual Result<std::string> FirmwareTable(std::uint32_t provider, std::uint32_t id) = 0;
  // The instance ids of the devices present that the enumerator ("PCI")
  // lists, of every class: SetupDiGetClassDevsW(DIGCF_PRESENT | DIGCF_ALLCLASSES)
  // and SetupDiGetDeviceInstanceIdW.
  virtual Result<std::vector<std::string>> PresentDeviceIds(std::string_view enumerator) = 0;

  // --- remote session probe
  // GetSystemMetrics(SM_REMOTESESSION); an error when User32.dll cannot be
  // loaded or the function cannot be resolved.
  virtual Result<int> RemoteSessionMetric() = 0;
  // RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE).
  virtual Result<std::unique_ptr<RegistryKey>> OpenLocalMachineKey(std::string_view path) = 0;
  // ProcessIdToSessionId(GetCurrentProcessId()).
  virtual Result<std::uint32_t> OwnSessionId() = 0;
  // ProcessIdToSessionId(pid).
  virtual Result<std::uint32_t> ProcessSessionId(std::int32_t pid) = 0;

  // --- banned-application list
  virtual std::optional<std::string> Getenv(std::string_view name) = 0;
  // Wall-clock seconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t WallClockSeconds() = 0;
  // The monotonic clock the fetch's deadline is set on and read against.
  virtual std::chrono::steady_clock::time_point SteadyNow() = 0;
  virtual HttpResult HttpGet(const HttpHop& hop) = 0;
  // The text winhttp.dll's own message table has for a WinHTTP error code,
  // as the system gives it; empty when it has none.
  virtual std::string HttpErrorMessage(std::uint32_t code) = 0;

  // --- processes
  // One EnumProcesses call with room for `capacity` ids: the ids it filled in.
  virtual Result<std::vector<std::int32_t>> EnumProcessIds(std::size_t capacity) = 0;
  // One CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS), walked whole.
  virtual Result<std::vector<ProcessEntry>> ProcessSnapshot() = 0;
  virtual TokenAccount ProcessAccount(std::int32_t pid) = 0;
  // OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION), QueryFullProcessImageNameW,
  // then the file's last write time (GetFileAttributesExW).
  virtual Result<ImageFile> ProcessImageFile(std::int32_t pid) = 0;
  // The OriginalFilename text of the file's version resource (version.dll,
  // loaded from the system directory at its first use): the string table of
  // the first translation the resource lists, else of 040904b0. Empty when
  // the file has no version resource or the table no such text.
  virtual Result<std::string> OriginalFilename(const std::string& path) = 0;

  // --- forced close
  // Runs FILE from the system directory (never found through the search
  // path) with these arguments, each quoted by the Windows command-line rules.
  // Standard input is the null device, standard error is discarded, standard
  // output is captured whole or discarded. Waits for the program to end.
  virtual ProgramRun RunSystemProgram(std::string_view file, const std::vector<std::string>& args,
                                      bool captureOutput) = 0;
  // OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) and GetExitCodeProcess.
  virtual ProcessQuery QueryProcess(std::int32_t pid) = 0;
  // OpenProcess for ending the process (see ProcessToEnd); the error code of
  // the open when it fails.
  virtual Result<std::unique_ptr<ProcessToEnd>> OpenProcessToEnd(std::int32_t pid) = 0;

  // --- machine information
  // The process affinity mask (low 32 bits), nullopt when GetProcessAffinityMask fails.
  virtual std::optional<std::uint32_t> ProcessAffinityMask() = 0;
  // dwNumberOfProcessors of GetSystemInfo.
  virtual std::uint32_t SystemProcessorCount() = 0;
  // GlobalMemoryStatusEx, looked up anew in Kernel32.dll (opened once):
  // ullTotalPhys, or nullopt when the call fails. Throws when the library or
  // the function cannot be found.
  virtual std::optional<std::uint64_t> TotalPhysicalMemory() = 0;
};

}  // namespace checker
