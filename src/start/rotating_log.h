#pragma once
// The launcher's log file: the service's output and the launcher's own lines,
// appended to one file that is rotated once it has passed its bound.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace start {

// The file operations the log needs. Generation 0 is the current file
// (pellomar.log), generation N is pellomar.N.log.
class LogFiles {
 public:
  virtual ~LogFiles() = default;
  // Opens generation 0 for appending, creating it when it is missing.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // The size of the open file as it is now (other writers may append too).
  virtual std::uint64_t Size() = 0;
  virtual bool Append(std::string_view bytes) = 0;
  // Removes a generation; a missing one is no failure.
  virtual void Remove(int generation) = 0;
  // Renames generation `from` to `to`, replacing `to`. False when `from` could not be moved.
  virtual bool Rename(int from, int to) = 0;
};

class RotatingLog {
 public:
  static constexpr std::uint64_t kDefaultLimit = 8u << 20;  // 8 MiB
  static constexpr int kDefaultKeep = 3;                    // pellomar.1.log ... pellomar.3.log
  // A line that never ends is cut once the file is this far past the bound.
  static constexpr std::uint64_t kLongestOverrun = 1u << 20;

  explicit RotatingLog(LogFiles& files, std::uint64_t limit = kDefaultLimit, int keep = kDefaultKeep);
  ~RotatingLog();
  RotatingLog(const RotatingLog&) = delete;
  RotatingLog& operator=(const RotatingLog&) = delete;

  // Appends the service's output as it arrives. Once the file has passed the
  // bound it is rotated at the next line end, so a line stays whole in one file.
  void Write(std::string_view bytes);
  // Appends one whole line of the launcher's own (the text already carries
  // its time stamp), on a line of its own.
  void Line(std::string_view line);

 private:
  void WriteLocked(std::string_view bytes);
  bool EnsureOpen();
  void Rotate();

  std::mutex mutex_;
  LogFiles& files_;
  const std::uint64_t limit_;
  const int keep_;
  bool open_ = false;
  bool atLineStart_ = true;
  // A rotation that failed (the file held by another program) is tried again
  // only once this much more has been written.
  std::uint64_t nextTry_ = 0;
};

// "YYYY/MM/DD HH:MM:SS text\n", the form of the service's own log lines.
std::string LogLineText(int year, int month, int day, int hour, int minute, int second, std::string_view text);

}  // namespace start
