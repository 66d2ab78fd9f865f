/*
 * Stands in for the operating system behind checker::System, so tests can run the checks without
 * touching the machine. A test first fills the script fields; the overrides answer from them and
 * many note the call in the record fields, which the test compares afterwards. Registry keys and
 * processes opened to be ended are handed out as small objects that refer back to the fake, so the
 * fake must outlive them.
 */
#pragma once
// A scripted checker::System for the unit tests.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "checker/checker.h"
#include "checker/checks.h"
#include "checker/system.h"
#include "checker/vm_signals.h"
#include "support/output_capture.h"

namespace checker::fake {

// Registry value as the fake stores it.
struct FakeValue {
  std::uint32_t type = kRegDword;
  std::string data;
};

// Little-endian bytes, as Windows stores REG_DWORD: 0x01020304 becomes 04 03 02 01. The braces
// build the string from four characters, so zero bytes stay in it.
inline std::string Dword(std::uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
                     static_cast<char>(v >> 24 & 0xFF)};
}
inline std::string Qword(std::uint64_t v) { return Dword(static_cast<std::uint32_t>(v)) + Dword(static_cast<std::uint32_t>(v >> 32)); }
// UTF-16LE with a terminating NUL, as the registry stores REG_SZ.
inline std::string Utf16(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  // The NUL is one code unit, so two bytes; the data size a query reports includes them.
  out += std::string(2, '\0');
  return out;
}

class FakeSystem : public System {
 public:
  // --- script
  std::string tempDir = "C:\\users\\me\\Temp";
  std::set<std::string> readableFiles;
  Result<std::vector<std::string>> gpus = std::vector<std::string>{"Microsoft Basic Display Adapter"};
  std::optional<std::vector<WmiName>> gpuRows;  // when set, the rows as WMI gave them (gpus is then unused)
  // the virtual machine signals: by default a physical desk without a hypervisor
  std::map<std::uint32_t, CpuidRegisters> cpuid;                   // by leaf; absent: zeros
  Result<std::string> firmwareIds = std::string("FACP");           // EnumSystemFirmwareTables('ACPI')
  std::map<std::uint32_t, Result<std::string>> acpiTables;         // by id; absent: not found
  Result<std::string> smbios = Fail("The system cannot find the file specified.", 2);  // 'RSMB'
  Result<std::vector<std::string>> pciDevices = std::vector<std::string>{};
  Result<int> metric = 0;
  std::map<std::string, std::map<std::string, FakeValue>> keys;  // key path -> values
  std::map<std::string, std::uint32_t> openErrors;               // key path -> error code
  Result<std::uint32_t> session = 1u;
  std::map<std::string, std::string> env;
  std::int64_t now = 1'700'000'000;
  // The monotonic clock: it moves only when a script moves it.
  std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  std::function<HttpResult(const HttpHop&)> http = [](const HttpHop&) {
    return HttpResult(HttpAnswer{200, "", "game=Game"});
  };
  std::map<std::uint32_t, std::string> httpMessages;  // winhttp.dll's texts; absent: none
  std::vector<std::int32_t> pids;
  std::optional<Error> enumError;
  Result<std::vector<ProcessEntry>> snapshot = std::vector<ProcessEntry>{};
  std::map<std::int32_t, TokenAccount> accounts;
  std::map<std::int32_t, Result<ImageFile>> images;          // absent: the process cannot be opened (5)
  std::map<std::string, Result<std::string>> originalNames;  // by path; absent: no version resource ("")
  // forced close: the answer of a program run, by the whole call ("file|arg|arg...")
  std::function<ProgramRun(const std::string& call, bool capture)> program = [](const std::string&, bool) {
    return ProgramRun{true, 0, "", ""};
  };
  std::map<std::int32_t, ProcessQuery> processes;  // absent: OpenProcess fails with 87
  // forced close as the service: what opening a process to end it finds
  struct ToEnd {
    std::uint32_t openError = 0;  // not 0: the open fails with it
    std::int32_t id = -1;         // GetProcessId of the handle; -1: the id opened
    // The defaults describe a process that may be ended, in the session the fake reports as its
    // own; a test alters the one answer it is about.
    Result<std::uint32_t> session = 1u;
    Result<bool> userMayEnd = true;
    Result<ImageFile> image = ImageFile{"C:\\Program Files\\App\\app.exe", 1};
    Result<bool> critical = false;
    std::uint32_t terminateError = 0;
    Result<bool> sessionUser = true;  // its token's account is the session user's
  };
  std::map<std::int32_t, ToEnd> toEnd;  // by id; absent: the open fails with 87
  // machine information
  std::optional<std::uint32_t> affinityMask = 0xFu;
  std::uint32_t processorCount = 4;
  std::optional<std::uint64_t> totalPhys = 8ULL << 30;

  // --- record
  std::vector<std::string> calls;  // operation names in call order
  std::vector<std::string> programs;  // program runs, "file|arg|arg..."
  std::vector<std::string> versionReads;  // OriginalFilename calls, by path
  // each handle of OpenProcessToEnd: "open ID#N", its calls "ID#N Call", "close ID#N" (N counts the opens)
  std::vector<std::string> endCalls;
  std::vector<HttpHop> hops;
  std::vector<std::size_t> enumCapacities;
  std::vector<std::pair<std::string, std::uint32_t>> queries;  // value name, buffer size
  // Counts the Key objects alive; 0 at the end means the checks closed what they opened.
  int keysOpen = 0;
  int snapshots = 0;

  void EnableDebugPrivilege() override { Record("EnableDebugPrivilege"); }
  void DeclareSystemLibraries() override { Record("DeclareSystemLibraries"); }
  std::string TempDir() override { return tempDir; }
  bool WholeFileReadable(const std::string& path) override { return readableFiles.contains(path); }
  std::string ErrorText(std::uint32_t code) override {
    if (code == 2) return "File not found.";
    return "winapi error #" + std::to_string(code);
  }
  // gpuRows wins over gpus. Otherwise a gpus error is passed on, or its names are wrapped in rows,
  // so a test can list plain names.
  Result<std::vector<WmiName>> VideoControllerRows() override {
    Record("VideoControllerRows");
    if (gpuRows) return *gpuRows;
    if (!gpus) return std::unexpected(gpus.error());
    std::vector<WmiName> rows;
    for (const auto& name : *gpus) rows.push_back({0, true, name});
    return rows;
  }
  CpuidRegisters Cpuid(std::uint32_t leaf) override {
    Record("Cpuid");
    auto it = cpuid.find(leaf);
    return it == cpuid.end() ? CpuidRegisters{} : it->second;
  }
  Result<std::string> FirmwareTableIds(std::uint32_t) override {
    Record("FirmwareTableIds");
    return firmwareIds;
  }
  // The id counts just for providers other than RSMB; with that one the single smbios answer is
  // returned.
  Result<std::string> FirmwareTable(std::uint32_t provider, std::uint32_t id) override {
    Record("FirmwareTable");
    if (provider == kFirmwareRsmb) return smbios;
    auto it = acpiTables.find(id);
    return it == acpiTables.end() ? Fail("The system cannot find the file specified.", 2) : it->second;
  }
  Result<std::vector<std::string>> PresentDeviceIds(std::string_view) override {
    Record("PresentDeviceIds");
    return pciDevices;
  }
  Result<int> RemoteSessionMetric() override {
    Record("RemoteSessionMetric");
    return metric;
  }
  Result<std::unique_ptr<RegistryKey>> OpenLocalMachineKey(std::string_view path) override {
    Record("OpenKey " + std::string(path));
    // Looked at before keys, so a key can be scripted with values and still fail to open, for
    // example with code 5.
    if (auto e = openErrors.find(std::string(path)); e != openErrors.end()) return Fail(ErrorText(e->second), e->second);
    auto k = keys.find(std::string(path));
    if (k == keys.end()) return Fail(ErrorText(2), 2);
    return std::unique_ptr<RegistryKey>(new Key(*this, k->second));
  }
  Result<std::uint32_t> OwnSessionId() override {
    Record("OwnSessionId");
    return session;
  }
  // The session of each process; a process not listed has none (its query fails).
  std::map<std::int32_t, std::uint32_t> processSessions;
  Result<std::uint32_t> ProcessSessionId(std::int32_t pid) override {
    auto it = processSessions.find(pid);
    if (it == processSessions.end()) return Fail(ErrorText(87), 87);
    return it->second;
  }
  std::optional<std::string> Getenv(std::string_view name) override {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  std::int64_t WallClockSeconds() override { return now; }
  std::chrono::steady_clock::time_point SteadyNow() override { return steady; }
  std::string HttpErrorMessage(std::uint32_t code) override {
    auto it = httpMessages.find(code);
    return it == httpMessages.end() ? std::string() : it->second;
  }
  HttpResult HttpGet(const HttpHop& hop) override {
    {
      std::lock_guard lock(mutex_);
      hops.push_back(hop);
    }
    // The lock has to be released by now: Record takes the same mutex, which is not recursive. The
    // http script then runs unlocked and may itself call Count.
    Record("HttpGet");
    return http(hop);
  }
  Result<std::vector<std::int32_t>> EnumProcessIds(std::size_t capacity) override {
    Record("EnumProcessIds");
    enumCapacities.push_back(capacity);
    if (enumError) return std::unexpected(*enumError);
    // Cuts the list without a sign, as EnumProcesses does: 5 ids at capacity 4 give 4. A caller
    // can suspect missing ids just from a result that fills the capacity.
    return std::vector<std::int32_t>(pids.begin(), pids.begin() + std::min(capacity, pids.size()));
  }
  Result<std::vector<ProcessEntry>> ProcessSnapshot() override {
    Record("ProcessSnapshot");
    ++snapshots;
    return snapshot;
  }
  TokenAccount ProcessAccount(std::int32_t pid) override {
    auto it = accounts.find(pid);
    return it == accounts.end() ? TokenAccount{} : it->second;
  }
  Result<ImageFile> ProcessImageFile(std::int32_t pid) override {
    Record("ProcessImageFile");
    auto it = images.find(pid);
    return it == images.end() ? Fail("Access denied.", 5) : it->second;
  }
  // Leaves its entry in versionReads and not in calls. A path that is not scripted is a success
  // with an empty name, not an error.
  Result<std::string> OriginalFilename(const std::string& path) override {
    {
      std::lock_guard lock(mutex_);
      versionReads.push_back(path);
    }
    auto it = originalNames.find(path);
    return it == originalNames.end() ? Result<std::string>("") : it->second;
  }

  ProgramRun RunSystemProgram(std::string_view file, const std::vector<std::string>& args, bool capture) override {
    // The file and its arguments joined by bars: file a.exe with arguments /x and 7 becomes
    // a.exe|/x|7. This text is both the record and what the program script decides by.
    std::string call(file);
    for (const auto& a : args) call += "|" + a;
    {
      std::lock_guard lock(mutex_);
      programs.push_back(call);
    }
    return program(call, capture);
  }
  ProcessQuery QueryProcess(std::int32_t pid) override {
    auto it = processes.find(pid);
    return it == processes.end() ? ProcessQuery{87, false, 0} : it->second;
  }
  Result<std::unique_ptr<ProcessToEnd>> OpenProcessToEnd(std::int32_t pid) override {
    auto it = toEnd.find(pid);
    // An absent id fails with 87, otherwise openError decides. A failed open returns before
    // EndCall, so endCalls shows successful opens only.
    std::uint32_t error = it == toEnd.end() ? 87 : it->second.openError;
    if (error != 0) return Fail(ErrorText(error), error);
    // The number runs on across processes, so opening 7, 8 and 7 again gives 7#1, 8#2 and 7#3, and
    // two handles of one process can be told apart.
    std::string handle = std::to_string(pid) + "#" + std::to_string(++opens_);
    EndCall("open " + handle);
    return std::unique_ptr<ProcessToEnd>(new Opened(*this, pid, handle, it->second));
  }
  std::optional<std::uint32_t> ProcessAffinityMask() override {
    Record("ProcessAffinityMask");
    return affinityMask;
  }
  std::uint32_t SystemProcessorCount() override { return processorCount; }
  std::optional<std::uint64_t> TotalPhysicalMemory() override { return totalPhys; }

  // Adds a running process to both the id list and the snapshot.
  void AddProcess(std::int32_t pid, std::string name) {
    pids.push_back(pid);
    // snapshot must still hold a list here; a test that scripts a failed snapshot adds its
    // processes first.
    snapshot->push_back({pid, std::move(name)});
  }
  // Compares the whole entry: OpenKey entries carry the path, so they are found with the path and
  // not by OpenKey alone.
  int Count(const std::string& op) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& c : calls) n += c == op;
    return n;
  }

 private:
  class Key : public RegistryKey {
   public:
    Key(FakeSystem& sys, const std::map<std::string, FakeValue>& values) : sys_(sys), values_(values) { ++sys_.keysOpen; }
    ~Key() override { --sys_.keysOpen; }
    RegistryRead Query(std::string_view name, std::uint32_t bufferSize) override {
      sys_.queries.emplace_back(std::string(name), bufferSize);
      auto it = values_.find(std::string(name));
      if (it == values_.end()) return {2, 0, 0, {}};
      const FakeValue& v = it->second;
      auto size = static_cast<std::uint32_t>(v.data.size());
      // As with RegQueryValueEx, a buffer that is too small gets the needed size and no data: 10
      // bytes into 8 give kErrorMoreData and 10, so the caller can ask again.
      if (size > bufferSize) return {kErrorMoreData, v.type, size, {}};
      return {kErrorSuccess, v.type, size, v.data};
    }

   private:
    FakeSystem& sys_;
    std::map<std::string, FakeValue> values_;
  };

  class Opened : public ProcessToEnd {
   public:
    // Takes the script by value, so a handle keeps the answers it was opened with even if toEnd
    // changes later.
    Opened(FakeSystem& sys, std::int32_t pid, std::string handle, ToEnd script)
        : sys_(sys), pid_(pid), handle_(std::move(handle)), script_(std::move(script)) {}
    // Destroying the object is the close, so the record shows whether a handle was released and
    // after which call.
    ~Opened() override { sys_.EndCall("close " + handle_); }
    std::int32_t Id() override {
      Call("Id");
      // An id other than the one asked for lets a test play a handle that belongs to another
      // process.
      return script_.id == -1 ? pid_ : script_.id;
    }
    Result<std::uint32_t> SessionId() override {
      Call("SessionId");
      return script_.session;
    }
    // The session passed in has no effect on the answer; it is kept in the record, such as 7#1
    // UserMayEnd 1, for the test to compare.
    Result<bool> UserMayEnd(std::uint32_t session) override {
      Call("UserMayEnd " + std::to_string(session));
      return script_.userMayEnd;
    }
    Result<bool> RunsAsSessionUser(std::uint32_t session) override {
      Call("RunsAsSessionUser " + std::to_string(session));
      return script_.sessionUser;
    }
    Result<ImageFile> Image() override {
      Call("Image");
      return script_.image;
    }
    Result<bool> Critical() override {
      Call("Critical");
      return script_.critical;
    }
    // Ends nothing in the script: the id stays in toEnd and can be opened again. The result is an
    // error code, 0 for success.
    std::uint32_t Terminate(std::uint32_t exitCode) override {
      Call("Terminate " + std::to_string(exitCode));
      return script_.terminateError;
    }

   private:
    void Call(const std::string& what) { sys_.EndCall(handle_ + " " + what); }
    FakeSystem& sys_;
    std::int32_t pid_;
    std::string handle_;
    ToEnd script_;
  };

  void EndCall(std::string call) {
    std::lock_guard lock(mutex_);
    endCalls.push_back(std::move(call));
  }
  int opens_ = 0;

  void Record(std::string op) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(op));
  }
  // Guards the call lists that several threads may add to; the script fields are read without it,
  // so change them while no other thread uses the fake. Mutable because Count is const.
  mutable std::mutex mutex_;
};

// Looked up by exact spelling, unlike the case-blind registry of Windows, so the text must match
// what the checks pass.
inline constexpr const char* kTerminalServer = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server";
inline constexpr const char* kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

}  // namespace checker::fake
