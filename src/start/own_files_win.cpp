/*
 * Fills ObjectFacts from Windows and moves or deletes objects by handle. OpenOwn returns the open
 * handle together with the facts, so a caller can judge them and go on with that same handle.
 * SetAside opens a handle of its own, checks it with HeldAsItself and passes it to RenameOwn with
 * a name from RefusedName. Failures come back as an empty text, false or an OwnObject without a
 * handle.
 */
#include "start/own_files_win.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "winbase/handles.h"
#include "winbase/text.h"

namespace start {

namespace {

// Empty when there is no SID or it cannot be converted; as an ownerSid, that empty text makes
// TrustedOwner say no.
std::string SidText(PSID sid) {
  winbase::unique_local_text text;
  if (!sid || !::ConvertSidToStringSidW(sid, reinterpret_cast<wchar_t**>(text.put())) || !text) return {};
  return winbase::Utf8(text.text());
}

}  // namespace

OwnObject OpenOwn(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, bool owner) {
  OwnObject o;
  // GetSecurityInfo below needs this right to read the owner.
  if (owner) access |= READ_CONTROL;
  o.handle.reset(::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr));
  if (!o.handle) {
    o.error = ::GetLastError();
    return o;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(o.handle.get(), &info)) {
    o.facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    o.facts.reparsePoint = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    o.facts.links = info.nNumberOfLinks;
  } else {
    o.facts.reparsePoint = true;  // nothing known: treated as the worst
  }
  // This can only add the flag, never clear one the handle reported; a failed query leaves the
  // handle's answer.
  const DWORD pathAttributes = ::GetFileAttributesW(path.c_str());
  if (pathAttributes != INVALID_FILE_ATTRIBUTES && (pathAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    o.facts.reparsePoint = true;
  if (owner) {
    PSID sid = nullptr;
    winbase::unique_local_text sd;  // the descriptor, LocalFree'd; `sid` points into it
    if (::GetSecurityInfo(o.handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr, nullptr,
                          sd.put()) == ERROR_SUCCESS)
      o.facts.ownerSid = SidText(sid);
  }
  return o;
}

std::string SelfSid() {
  winbase::unique_handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
  DWORD need = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &need);
  // The sizing call leaves the byte count in need, and zero means it gave none. The SID in
  // TOKEN_USER points into buf, so its text is made before buf goes.
  std::vector<unsigned char> buf(need ? need : 1);
  if (!need || !::GetTokenInformation(token.get(), TokenUser, buf.data(), need, &need)) return {};
  return SidText(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
}

std::wstring SetAside(const std::wstring& path) {
  // Renamed through a handle of the object itself: a path-based move may
  // resolve a link to what it leads to (Wine's does) and move that instead.
  winbase::unique_handle self(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!self) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD pathAttributes = ::GetFileAttributesW(path.c_str());
  if (!::GetFileInformationByHandle(self.get(), &info) ||
      !HeldAsItself(pathAttributes != INVALID_FILE_ATTRIBUTES && (pathAttributes & FILE_ATTRIBUTE_REPARSE_POINT),
                    (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0))
    return {};
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  const std::wstring name = RefusedName(path, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  // Up to nine names: the plain one, then -2 to -9. A taken name or a denied access moves on to
  // the next; any other error ends the search.
  for (int n = 1; n <= 9; ++n) {
    const std::wstring to = n == 1 ? name : name + L"-" + std::to_wstring(n);
    if (RenameOwn(self.get(), to, false)) return to;
    const DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS && err != ERROR_ACCESS_DENIED) break;
  }
  return {};
}

bool RenameOwn(HANDLE h, const std::wstring& to, bool replace) {
  const std::size_t bytes = to.size() * sizeof(wchar_t);
  // The struct already holds one wchar_t of FileName, so a zero stays after the copied name.
  // FileNameLength counts bytes without it: a name of 10 characters gives 20.
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(buf.data() + offsetof(FILE_RENAME_INFO, FileName), to.data(), bytes);
  return ::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size())) != FALSE;
}

// The handle must have been opened with DELETE access, as for RenameOwn.
bool DeleteOwn(HANDLE h) {
  FILE_DISPOSITION_INFO info{TRUE};
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != FALSE;
}

}  // namespace start
