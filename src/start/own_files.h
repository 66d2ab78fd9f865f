#pragma once
// What a program running with more rights than its users accepts as its own
// folder, and as a file in it that it may write: a rule over facts the system
// reports about the object itself, never about what a link leads to. A folder
// or file that fails it is moved aside under a name of its own, never opened
// for writing, replaced or deleted.
#include <cstdint>
#include <string>
#include <string_view>

namespace start {

struct ObjectFacts {
  bool directory = false;
  bool reparsePoint = false;      // a junction, a symbolic link or any other reparse point
  std::uint32_t links = 1;        // names of the file (hard links)
  std::string ownerSid;           // "S-1-5-18"; empty when the owner could not be read
};

enum class Refusal { None, ReparsePoint, NotFolder, ForeignOwner, Directory, HardLinks };

// SYSTEM, the Administrators, or the account the program runs as (`selfSid`,
// SYSTEM itself for the service).
bool TrustedOwner(std::string_view ownerSid, std::string_view selfSid);

// Whether an object judged a reparse point can be moved aside through a
// handle opened with the system's "do not follow" flag: only when that handle
// shows the reparse point itself. Where the path shows a link and the handle
// does not, the system opened what the link leads to (Wine does), and moving
// it would move that instead.
bool HeldAsItself(bool pathIsReparsePoint, bool handleIsReparsePoint);

// The service's folder: a real folder (no reparse point), owned by a trusted owner.
Refusal JudgeFolder(const ObjectFacts& facts, std::string_view selfSid);
// A file in it: a plain file with exactly one name.
Refusal JudgeFile(const ObjectFacts& facts);

// "is a reparse point", "is owned by S-1-5-21-...", "has 2 names", ...
std::string RefusalText(Refusal refusal, const ObjectFacts& facts);

// Where a refused folder or file is moved: "PATH.refused-YYYYMMDD-HHMMSS".
std::wstring RefusedName(std::wstring_view path, int year, int month, int day, int hour, int minute, int second);

// The log lines of a refusal, as support reads them.
inline constexpr std::string_view kFolderRefusedLine = "service folder refused:";
inline constexpr std::string_view kFileRefusedLine = "file refused:";

}  // namespace start
