#pragma once
// The record of an exam lock, kept in a small state file while the desktop is
// locked, so that a start after a crash, an end from outside, a power loss or
// an update shows the taskbars that the lock hid and nobody showed again. In
// service mode it also holds the journal of the policies the lock set: each
// value's state before the lock, written before the value is, so that every
// end of the lock (and a start after a crash) puts back exactly what was there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exam {

// The state file as the operating system keeps it.
class StateStore {
 public:
  virtual ~StateStore() = default;
  // The file's content; nothing when there is no file.
  virtual std::optional<std::string> Read() = 0;
  // Replaces the file's content; false when it could not be written.
  virtual bool Write(std::string_view text) = 0;
  virtual void Remove() = 0;
};

// The session a lock was made in, as the record names it.
inline constexpr std::uint32_t kNoSession = 0xFFFFFFFF;

// A registry value's state: absent, or its type and bytes.
struct ValueState {
  bool present = false;
  std::uint32_t type = 0;
  std::string data;
  bool operator==(const ValueState&) const = default;
};

// One journal entry: a policy value the lock set, and its state before.
struct PolicyEntry {
  std::string user;  // the SID of the user whose hive holds it; empty for the machine's
  std::string name;  // the value's name (the policy)
  ValueState before;
  bool operator==(const PolicyEntry&) const = default;
};

struct LockRecord {
  // The session of a lock in force (kNoSession when the record names none
  // readably); nothing when no lock is recorded.
  std::optional<std::uint32_t> session;
  std::vector<PolicyEntry> journal;
  bool Empty() const { return !session && journal.empty(); }
};

// "locked session=N\n", then one "policy USER NAME absent" or
// "policy USER NAME TYPE HEX" line per journal entry (USER is "machine" or a SID).
std::string LockRecordText(const LockRecord& record);
std::string LockRecordText(std::uint32_t session);

// What a start finds in the state file. A file that is no record at all
// counts as a lock in an unknown session (its taskbars are shown all the
// same, since showing a shown taskbar does no harm); a journal line that
// cannot be read whole is left out, never half taken.
LockRecord ParseLockRecord(const std::optional<std::string>& content);

// The lock a start finds left behind: nullopt when none, else its session
// (kNoSession when it cannot be read).
std::optional<std::uint32_t> LeftBehind(const std::optional<std::string>& content);

// A SID as Windows writes one ("S-1-5-21-..."): the letter, then digits and dashes only.
bool IsSidText(std::string_view text);

}  // namespace exam
