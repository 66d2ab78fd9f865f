// The start of a child process: base::PlanChild's plan carried out, the one
// caller of CreateProcessW and CreateProcessAsUserW.
#include "winbase/child_process.h"

#include <vector>

#include "winbase/text.h"

namespace winbase {

// The plan's flags go to Windows unchanged, so base's own constants must equal the system's; a
// difference stops the build.
static_assert(base::kCreateSuspended == CREATE_SUSPENDED);
static_assert(base::kCreateUnicodeEnvironment == CREATE_UNICODE_ENVIRONMENT);
static_assert(base::kCreateBreakawayFromJob == CREATE_BREAKAWAY_FROM_JOB);
static_assert(base::kCreateNoWindow == CREATE_NO_WINDOW);
static_assert(base::kExtendedStartupInfoPresent == EXTENDED_STARTUPINFO_PRESENT);

namespace {

// The last error, its text after the call's name.
Error CallFailed(const char* call) {
  // The error is fetched first, before building the text can make calls that change it.
  Error e = LastError();
  e.text = std::string(call) + ": " + e.text;
  return e;
}

// The attribute list that lets the child inherit these handles and no others
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). The handles must outlive it.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  ~InheritOnly() {
    if (initialized_) ::DeleteProcThreadAttributeList(list());
  }
  // A copy would delete the same list a second time, and its list would still point at the first
  // object's handles.
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  // The list, or the error of the call that failed.
  std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, Error> Make() {
    SIZE_T size = 0;
    // Sizing only: it fails with ERROR_INSUFFICIENT_BUFFER and says the size.
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    // The list is opaque and its size is known only at run time, hence a byte buffer.
    buffer_.resize(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size))
      return std::unexpected(CallFailed("InitializeProcThreadAttributeList"));
    // Set before the update, so that the destructor also deletes the list when the update fails.
    initialized_ = true;
    // The list keeps a pointer to this array, not a copy, so handles_ must not change while the
    // list is in use. The size is in bytes: three handles are 24 on 64-bit Windows.
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return std::unexpected(CallFailed("UpdateProcThreadAttribute"));
    return list();
  }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data()); }
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> buffer_;
  bool initialized_ = false;
};

}  // namespace

std::expected<Child, Error> StartChild(const base::ChildOptions& options) {
  const auto plan = base::PlanChild(options);
  if (!plan) return std::unexpected(ErrorOf(plan.error()));
  const std::wstring program = Wide(options.program);
  std::wstring commandLine = Wide(plan->commandLine);  // the call may write into it
  // Not const, because lpDesktop takes a writable pointer. Like the other strings here, it must
  // live until the last start attempt.
  std::wstring desktop = Wide(options.desktop);
  const std::wstring folder = Wide(options.folder);

  STARTUPINFOEXW si{};
  // The plain size holds unless an attribute list is added below. The flag announcing the larger
  // structure has to come in plan->flags, as nothing here adds it.
  si.StartupInfo.cb = sizeof si.StartupInfo;
  if (plan->useStdHandles) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = options.stdInput;
    si.StartupInfo.hStdOutput = options.stdOutput;
    si.StartupInfo.hStdError = options.stdError;
  }
  if (!desktop.empty()) si.StartupInfo.lpDesktop = desktop.data();
  // Declared outside the condition so that the list survives both start attempts.
  InheritOnly inheritOnly(plan->inheritList);
  if (!plan->inheritList.empty()) {
    auto list = inheritOnly.Make();
    if (!list) return std::unexpected(list.error());
    si.StartupInfo.cb = sizeof si;
    si.lpAttributeList = *list;
  }
  // A handle list works only with inheritance on; without one, FALSE keeps every inheritable
  // handle from the child.
  const BOOL inherit = plan->inheritList.empty() ? FALSE : TRUE;
  auto start = [&](DWORD flags, PROCESS_INFORMATION& pi) {
    if (plan->call == base::ChildCall::CreateProcessAsUser)
      return ::CreateProcessAsUserW(options.token, program.c_str(), commandLine.data(), nullptr, nullptr, inherit,
                                    flags, options.environment, folder.empty() ? nullptr : folder.c_str(),
                                    &si.StartupInfo, &pi);
    return ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, inherit, flags,
                            options.environment, folder.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi);
  };
  PROCESS_INFORMATION pi{};
  BOOL ok = start(plan->flags, pi);
  // A job that forbids breakaway answers with access denied. The second attempt drops only that
  // flag, so the child then stays in the job.
  if (!ok && plan->retryWithoutBreakaway && ::GetLastError() == ERROR_ACCESS_DENIED)
    ok = start(plan->flags & ~base::kCreateBreakawayFromJob, pi);
  if (!ok)
    return std::unexpected(CallFailed(plan->call == base::ChildCall::CreateProcessAsUser ? "CreateProcessAsUserW"
                                                                                         : "CreateProcessW"));
  Child child;
  child.process.reset(pi.hProcess);
  child.thread.reset(pi.hThread);
  child.id = pi.dwProcessId;
  // Taken from the plan, since the call may have written into the local copy.
  child.commandLine = plan->commandLine;
  return child;
}

}  // namespace winbase
