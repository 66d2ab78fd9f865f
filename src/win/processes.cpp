// Processes: the ids and names of the machine's processes, a process's
// account, image file and exit code, this process's session and its debug
// privilege.
#include "win/common.h"  // windows.h first

#include <psapi.h>
#include <tlhelp32.h>

#include <vector>

#include "win/checker_adapters.h"

namespace win {

namespace {

std::unexpected<checker::Error> LastErrorFailure() {
  const DWORD e = ::GetLastError();
  return checker::Fail(ErrorText(e), e);
}

}  // namespace

void EnableDebugPrivilege() {
  unique_handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return;
  TOKEN_PRIVILEGES tp{};
  if (!::LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &tp.Privileges[0].Luid)) return;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  ::AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, nullptr, nullptr);
}

checker::Result<std::vector<std::int32_t>> EnumProcessIds(std::size_t capacity) {
  std::vector<DWORD> ids(capacity);
  DWORD needed = 0;
  if (!::K32EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &needed)) {
    return LastErrorFailure();
  }
  std::vector<std::int32_t> out;
  out.reserve(needed / sizeof(DWORD));
  for (DWORD i = 0; i < needed / sizeof(DWORD); ++i) out.push_back(static_cast<std::int32_t>(ids[i]));
  return out;
}

checker::Result<std::vector<checker::ProcessEntry>> ProcessSnapshot() {
  unique_handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return LastErrorFailure();
  std::vector<checker::ProcessEntry> entries;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  BOOL ok = ::Process32FirstW(snap.get(), &pe);
  while (ok) {
    entries.push_back({static_cast<std::int32_t>(pe.th32ProcessID), Utf8(pe.szExeFile)});
    ok = ::Process32NextW(snap.get(), &pe);
  }
  DWORD e = ::GetLastError();
  if (e != ERROR_NO_MORE_FILES) return checker::Fail(ErrorText(e), e);
  return entries;
}

checker::TokenAccount ProcessAccount(std::int32_t pid) {
  checker::TokenAccount account;
  unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return account;
  unique_handle token;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, token.put())) return account;
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size ? size : sizeof(TOKEN_USER));
  if (!::GetTokenInformation(token.get(), TokenUser, info.data(), static_cast<DWORD>(info.size()), &size)) {
    return account;
  }
  account.tokenRead = true;
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  DWORD nameLen = 64, domainLen = 64;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::wstring name(nameLen, L'\0'), domain(domainLen, L'\0');
    SID_NAME_USE use;
    if (::LookupAccountSidW(nullptr, sid, name.data(), &nameLen, domain.data(), &domainLen, &use)) {
      account.accountFound = true;
      account.name = Utf8(std::wstring_view(name.data(), nameLen));
      account.domain = Utf8(std::wstring_view(domain.data(), domainLen));
      break;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
  }
  return account;
}

checker::Result<checker::ImageFile> ProcessImageFile(std::int32_t pid) {
  unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return LastErrorFailure();
  std::wstring path(32768, L'\0');  // the longest path the system gives
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return LastErrorFailure();
  path.resize(size);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return LastErrorFailure();
  return checker::ImageFile{
      Utf8(path),
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime};
}

checker::ProcessQuery QueryProcess(std::int32_t pid) {
  checker::ProcessQuery q;
  unique_handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h) {
    q.openError = ::GetLastError();
    return q;
  }
  DWORD code = 0;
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

}  // namespace win
