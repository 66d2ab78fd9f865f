#pragma once
// POST /check/forceclosebannedapp and GET /check/wininfo: closing processes by
// id with the system's tasklist.exe and taskkill.exe, and the machine's
// processor count and memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/error.h"
#include "service/context.h"

namespace checker {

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

// The operating-system operations of the forced close.
class CloseOps {
 public:
  virtual ~CloseOps() = default;
  // Runs FILE from the system directory (never found through the search
  // path) with these arguments, each quoted by the Windows command-line rules.
  // Standard input is the null device, standard error is discarded, standard
  // output is captured whole or discarded. Waits for the program to end.
  virtual ProgramRun RunSystemProgram(std::string_view file, const std::vector<std::string>& args,
                                      bool captureOutput) = 0;
  // EnumProcesses: every id the system reports.
  virtual Result<std::vector<std::int32_t>> AllProcessIds() = 0;
  // OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) and GetExitCodeProcess.
  virtual ProcessQuery QueryProcess(std::int32_t pid) = 0;
};

// The operating-system facts of the machine information.
class MachineOps {
 public:
  virtual ~MachineOps() = default;
  // The process affinity mask (low 32 bits), nullopt when GetProcessAffinityMask fails.
  virtual std::optional<std::uint32_t> ProcessAffinityMask() = 0;
  // dwNumberOfProcessors of GetSystemInfo.
  virtual std::uint32_t SystemProcessorCount() = 0;
  // GlobalMemoryStatusEx, looked up anew in Kernel32.dll (opened once):
  // ullTotalPhys, or nullopt when the call fails. Throws when the library or
  // the function cannot be found.
  virtual std::optional<std::uint64_t> TotalPhysicalMemory() = 0;
};

// Wires the operations in; called once when the process starts, the machine
// part first (it takes the processor count).
void SetupMachine(MachineOps& ops);
void SetupClose(CloseOps& ops);

// --- rules
// The image name in tasklist's CSV output: first field of the last record,
// without one trailing lower-case ".exe"; "" when there is no record or the
// output cannot be parsed (then a "pidToName" log line says why).
std::string pidToName(std::string_view cs);
// CSV records by the usual rules; nullopt and the error text on a parse error.
Result<std::vector<std::vector<std::string>>> ParseCsv(std::string_view text);
// "+12", "-3", "7": the number; any other form 0; beyond the 32-bit range the nearest bound.
std::int32_t ParsePid(std::string_view text);
// Whether a process with this id exists, by the rules for 0, negatives,
// ids that are not multiples of 4, and an open-for-query.
bool ProcessExists(std::int32_t pid, CloseOps& ops);
// One argument quoted so that the Windows command-line rules give it back unchanged.
std::string QuoteWindowsArgument(std::string_view arg);
// The processor count: bits of the 32-bit affinity mask, else the system's count.
int CountProcessors(MachineOps& ops);
// Total physical memory in whole MiB, 0 when the query fails.
std::uint64_t getMemory();
// The processor count taken at start.
int ProcessorCount();

// --- the endpoints
void forceCloseBannedAPP(service::Context& c);
void wininfo(service::Context& c);

}  // namespace checker
