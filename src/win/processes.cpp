// Processes: the ids and names of the machine's processes, a process's
// account, image file and exit code, this process's session and its debug
// privilege; and a process opened to be ended, judged on the same handle.
#include <windows.h>

#include <aclapi.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <wtsapi32.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "win/checker_adapters.h"
#include "win/library_loader.h"
#include "winbase/error.h"
#include "winbase/handles.h"
#include "winbase/text.h"

namespace win {

namespace {

// Answers questions about processes by id or by handle, and hands failed calls back as checker
// errors with both text and code. ProcessAccount, ProcessImageFile and QueryProcess each open the
// process anew and let the handle go on return, so two calls with one pid may meet different
// processes. Ending a process takes another path for that reason: OpenProcessToEnd opens it once,
// and WinProcessToEnd keeps that handle for the judging calls and for Terminate. ProcessAccount
// and QueryProcess show failure in the fields of what they return instead of as an error.
std::unexpected<checker::Error> LastErrorFailure() {
  const DWORD e = ::GetLastError();
  return checker::Fail(winbase::ErrorText(e), e);
}

}  // namespace

// Best effort: a step that fails ends it silently. Adjusting a token only switches on a privilege
// the account already holds, so without it later opens are judged by each process's own access
// rules.
void EnableDebugPrivilege() {
  winbase::unique_handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return;
  TOKEN_PRIVILEGES tp{};
  if (!::LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &tp.Privileges[0].Luid)) return;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  ::AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, nullptr, nullptr);
}

// The system fills in at most capacity ids and does not say when there were more. A result of
// exactly capacity entries may be cut short, and only a larger capacity can tell.
checker::Result<std::vector<std::int32_t>> EnumProcessIds(std::size_t capacity) {
  std::vector<DWORD> ids(capacity);
  DWORD needed = 0;
  if (!::K32EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &needed)) {
    return LastErrorFailure();
  }
  std::vector<std::int32_t> out;
  // needed is in bytes: 1200 means 300 ids of 4 bytes, and the unused rest of ids is left out.
  out.reserve(needed / sizeof(DWORD));
  for (DWORD i = 0; i < needed / sizeof(DWORD); ++i) out.push_back(static_cast<std::int32_t>(ids[i]));
  return out;
}

checker::Result<std::vector<checker::ProcessEntry>> ProcessSnapshot() {
  winbase::unique_handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return LastErrorFailure();
  std::vector<checker::ProcessEntry> entries;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  BOOL ok = ::Process32FirstW(snap.get(), &pe);
  while (ok) {
    entries.push_back({static_cast<std::int32_t>(pe.th32ProcessID), winbase::Utf8(pe.szExeFile)});
    ok = ::Process32NextW(snap.get(), &pe);
  }
  // The loop ends alike at the end of the list and on a real failure; only the last error tells
  // them apart. A call put between the loop and this line could overwrite it.
  DWORD e = ::GetLastError();
  if (e != ERROR_NO_MORE_FILES) return checker::Fail(winbase::ErrorText(e), e);
  return entries;
}

// tokenRead is set once the SID is in hand, accountFound only when a name was found for it, so a
// deleted account's process gives the first without the second.
checker::TokenAccount ProcessAccount(std::int32_t pid) {
  checker::TokenAccount account;
  winbase::unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return account;
  winbase::unique_handle token;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, token.put())) return account;
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  // A SID varies in length and lies in the same buffer as the TOKEN_USER pointing to it, so the
  // size is asked first. If none came, the second call still gets a buffer and its failure
  // decides.
  std::vector<BYTE> info(size ? size : sizeof(TOKEN_USER));
  if (!::GetTokenInformation(token.get(), TokenUser, info.data(), static_cast<DWORD>(info.size()), &size)) {
    return account;
  }
  account.tokenRead = true;
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  DWORD nameLen = 64, domainLen = 64;
  // A buffer too small makes the call store the needed lengths, terminator included, and the next
  // pass allocates by them: a 70-character domain fails at 64, then gets 71. On success the
  // lengths leave the terminator out.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::wstring name(nameLen, L'\0'), domain(domainLen, L'\0');
    SID_NAME_USE use;
    if (::LookupAccountSidW(nullptr, sid, name.data(), &nameLen, domain.data(), &domainLen, &use)) {
      account.accountFound = true;
      account.name = winbase::Utf8(std::wstring_view(name.data(), nameLen));
      account.domain = winbase::Utf8(std::wstring_view(domain.data(), domainLen));
      break;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
  }
  return account;
}

namespace {

// The image file of an open process (PROCESS_QUERY_LIMITED_INFORMATION).
checker::Result<checker::ImageFile> ImageFileOf(HANDLE process) {
  std::wstring path(32768, L'\0');  // the longest path the system gives
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size)) return LastErrorFailure();
  path.resize(size);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return LastErrorFailure();
  // The write time's halves form one 64-bit count of 100 ns units. The high half is widened before
  // the shift, or its bits would be lost: high 1 and low 5 give 4294967301.
  return checker::ImageFile{
      winbase::Utf8(path),
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime};
}

}  // namespace

checker::Result<checker::ImageFile> ProcessImageFile(std::int32_t pid) {
  winbase::unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return LastErrorFailure();
  return ImageFileOf(process.get());
}

checker::ProcessQuery QueryProcess(std::int32_t pid) {
  checker::ProcessQuery q;
  winbase::unique_handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h) {
    q.openError = ::GetLastError();
    return q;
  }
  DWORD code = 0;
  // Reading succeeds for a running process too, with code 259 (STILL_ACTIVE), so exitCodeRead
  // alone does not mean that it ended.
  q.exitCodeRead = ::GetExitCodeProcess(h.get(), &code) != FALSE;
  q.exitCode = code;
  return q;
}

checker::Result<std::uint32_t> OwnSessionId() { return ProcessSessionId(static_cast<std::int32_t>(::GetCurrentProcessId())); }

checker::Result<std::uint32_t> ProcessSessionId(std::int32_t pid) {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(static_cast<DWORD>(pid), &session)) return LastErrorFailure();
  return static_cast<std::uint32_t>(session);
}

namespace {

// NtQueryInformationProcess's class of the break-on-termination flag.
constexpr ULONG kProcessBreakOnTermination = 29;
using NtQueryInformationProcessFn = LONG NTAPI(HANDLE, ULONG, PVOID, ULONG, PULONG);

// Where the rights of a process object's security descriptor come from:
// its type's generic mapping, so the integrity label's policy (no write up)
// sorts the rights as the system does.
constexpr GENERIC_MAPPING kProcessMapping = {
    STANDARD_RIGHTS_READ | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
    STANDARD_RIGHTS_WRITE | PROCESS_CREATE_PROCESS | PROCESS_CREATE_THREAD | PROCESS_VM_OPERATION |
        PROCESS_VM_WRITE | PROCESS_DUP_HANDLE | PROCESS_SET_QUOTA | PROCESS_SET_INFORMATION |
        PROCESS_SUSPEND_RESUME,
    STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
    PROCESS_ALL_ACCESS};

// The code is a parameter because GetSecurityInfo returns its error instead of leaving it to
// GetLastError.
std::unexpected<checker::Error> CallFailure(const char* call, DWORD code) {
  return checker::Fail(std::string(call) + ": " + winbase::ErrorText(code), code);
}

// Owns the one handle that every answer and the ending go through. While it is open the system
// cannot give the process's id to another, so even the session lookup by id concerns the same
// process.
class WinProcessToEnd final : public checker::ProcessToEnd {
 public:
  explicit WinProcessToEnd(winbase::unique_handle process) : process_(std::move(process)) {}

  std::int32_t Id() override { return static_cast<std::int32_t>(::GetProcessId(process_.get())); }

  checker::Result<std::uint32_t> SessionId() override {
    DWORD id = ::GetProcessId(process_.get());
    if (id == 0) return CallFailure("GetProcessId", ::GetLastError());
    DWORD session = 0;
    if (!::ProcessIdToSessionId(id, &session)) return CallFailure("ProcessIdToSessionId", ::GetLastError());
    return static_cast<std::uint32_t>(session);
  }

  // Asks whether the session's logged-on user could end the process with their own rights, not
  // whether this service can. The user's token is checked against the process's security
  // descriptor without trying anything on the process.
  checker::Result<bool> UserMayEnd(std::uint32_t session) override {
    winbase::unique_handle primary, token;
    if (!::WTSQueryUserToken(session, primary.put())) return CallFailure("WTSQueryUserToken", ::GetLastError());
    // WTSQueryUserToken gives a primary token, while AccessCheck accepts only an impersonation
    // token.
    if (!::DuplicateToken(primary.get(), SecurityImpersonation, token.put())) {
      return CallFailure("DuplicateToken", ::GetLastError());
    }
    winbase::unique_local descriptor;
    // AccessCheck refuses a descriptor without owner and group; the label brings the integrity
    // level into the answer.
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                       DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
    DWORD e = ::GetSecurityInfo(process_.get(), SE_KERNEL_OBJECT, parts, nullptr, nullptr, nullptr, nullptr,
                                descriptor.put());
    if (e != ERROR_SUCCESS) return CallFailure("GetSecurityInfo", e);
    GENERIC_MAPPING mapping = kProcessMapping;
    // Room for the privileges AccessCheck reports as used: after 8 bytes of header, 256 bytes hold
    // 20 entries of 12.
    alignas(PRIVILEGE_SET) BYTE privileges[256];
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    // A false return means the check itself failed; a refusal of the user is a successful call
    // with allowed FALSE.
    if (!::AccessCheck(descriptor.get(), token.get(), PROCESS_TERMINATE, &mapping,
                       reinterpret_cast<PRIVILEGE_SET*>(privileges), &privilegesSize, &granted, &allowed)) {
      return CallFailure("AccessCheck", ::GetLastError());
    }
    return allowed != FALSE && (granted & PROCESS_TERMINATE) != 0;
  }

  // Compares accounts only: a process of the same user in another session also gives true.
  checker::Result<bool> RunsAsSessionUser(std::uint32_t session) override {
    winbase::unique_handle user, own;
    if (!::WTSQueryUserToken(session, user.put())) return CallFailure("WTSQueryUserToken", ::GetLastError());
    if (!::OpenProcessToken(process_.get(), TOKEN_QUERY, own.put()))
      return CallFailure("OpenProcessToken", ::GetLastError());
    // Both buffers must live until EqualSid, as the SID pointers lead into them.
    std::vector<BYTE> userInfo, ownInfo;
    for (auto [token, info] : {std::pair{user.get(), &userInfo}, std::pair{own.get(), &ownInfo}}) {
      DWORD size = 0;
      ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);  // the size it needs
      info->resize(size ? size : sizeof(TOKEN_USER));
      if (!::GetTokenInformation(token, TokenUser, info->data(), static_cast<DWORD>(info->size()), &size))
        return CallFailure("GetTokenInformation", ::GetLastError());
    }
    return ::EqualSid(reinterpret_cast<TOKEN_USER*>(userInfo.data())->User.Sid,
                      reinterpret_cast<TOKEN_USER*>(ownInfo.data())->User.Sid) != FALSE;
  }

  checker::Result<checker::ImageFile> Image() override { return ImageFileOf(process_.get()); }

  checker::Result<bool> Critical() override {
    static base::SystemLibrary ntdll(SystemLibraryLoader(), "ntdll.dll");
    static base::SystemProc procNtQueryInformationProcess(ntdll, "NtQueryInformationProcess");
    auto query = procNtQueryInformationProcess.As<NtQueryInformationProcessFn>();
    if (!query) return checker::Fail(LoadFailureText(query.error()), query.error().code);
    ULONG breakOnTermination = 0;
    LONG status = (*query)(process_.get(), kProcessBreakOnTermination, &breakOnTermination,
                           sizeof breakOnTermination, nullptr);
    // An NTSTATUS is negative when its top bit is set, as in 0xC0000022. It is no Win32 code, so
    // the text shows it in hex.
    if (status < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "NtQueryInformationProcess: status 0x%08lX",
                    static_cast<unsigned long>(status));
      return checker::Fail(text, static_cast<std::uint32_t>(status));
    }
    return breakOnTermination != 0;
  }

  // Gives 0 on success, else the error. Success means the ending has begun; the process may exist
  // a little longer.
  std::uint32_t Terminate(std::uint32_t exitCode) override {
    return ::TerminateProcess(process_.get(), exitCode) ? 0 : ::GetLastError();
  }

 private:
  winbase::unique_handle process_;
};

}  // namespace

checker::Result<std::unique_ptr<checker::ProcessToEnd>> OpenProcessToEnd(std::int32_t pid) {
  // The query rights for the id, the session and the break-on-termination
  // flag, READ_CONTROL for the security descriptor and its label.
  constexpr DWORD kRights = PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION |
                            READ_CONTROL;
  // All rights are asked for at once, so if one is refused there is no object at all, rather than
  // one that can judge but not end.
  winbase::unique_handle process(::OpenProcess(kRights, FALSE, static_cast<DWORD>(pid)));
  if (!process) return LastErrorFailure();
  return std::unique_ptr<checker::ProcessToEnd>(new WinProcessToEnd(std::move(process)));
}

}  // namespace win
