#pragma once
// The facts of start/own_files.h read from Windows, and the few operations on
// an object that act on the object itself: a reparse point is opened, moved
// and deleted as what it is, never followed.
#include <windows.h>

#include <string>

#include "start/own_files.h"
#include "winbase/handles.h"

namespace start {

struct OwnObject {
  winbase::unique_handle handle;
  ObjectFacts facts;
  DWORD error = 0;  // when there is no handle
  explicit operator bool() const { return static_cast<bool>(handle); }
};

// CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT (and FILE_FLAG_BACKUP_SEMANTICS,
// so a folder opens too), then the facts of what was opened: attributes and
// names from the handle, the path's own attributes besides (a link shows
// there as a reparse point even where the handle reports its target's), and
// with `owner` also the owner.
OwnObject OpenOwn(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, bool owner = false);

// The string form of the account this process runs as ("S-1-5-18" for the service).
std::string SelfSid();

// Moves the object at `path` itself (a link as a link) to a new name beside
// it, "PATH.refused-TIME" (with "-2", "-3"... when taken), through a handle of
// it. Returns the new path, empty when it could not be moved, or when the
// system would not open a link as itself (HeldAsItself): then nothing moves.
std::wstring SetAside(const std::wstring& path);

// The file behind `h` renamed to `to` (replacing what is there when `replace`),
// or deleted: by the handle, so what was judged is what is moved.
bool RenameOwn(HANDLE h, const std::wstring& to, bool replace);
bool DeleteOwn(HANDLE h);

}  // namespace start
