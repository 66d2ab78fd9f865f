#pragma once
// The record of an exam lock, kept in a small state file while the desktop is
// locked, so that a start after a crash, an end from outside, a power loss or
// an update shows the taskbars that the lock hid and nobody showed again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// "locked session=N\n"
std::string LockRecordText(std::uint32_t session);

// What a start finds in the state file: nullopt when no lock was left
// behind, else the session the lock was made in (kNoSession when the file
// cannot be read as a record: its taskbars are shown all the same, since
// showing a shown taskbar does no harm).
std::optional<std::uint32_t> LeftBehind(const std::optional<std::string>& content);

}  // namespace exam
