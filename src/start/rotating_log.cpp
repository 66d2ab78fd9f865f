#include "start/rotating_log.h"

#include <algorithm>
#include <cstdio>

namespace start {

RotatingLog::RotatingLog(LogFiles& files, std::uint64_t limit, int keep)
    : files_(files), limit_(limit), keep_(keep), nextTry_(limit) {}

RotatingLog::~RotatingLog() {
  if (open_) files_.Close();
}

bool RotatingLog::EnsureOpen() {
  if (!open_) open_ = files_.Open();
  return open_;
}

void RotatingLog::Rotate() {
  files_.Close();
  open_ = false;
  files_.Remove(keep_);
  for (int g = keep_ - 1; g >= 1; --g) files_.Rename(g, g + 1);
  const bool moved = files_.Rename(0, 1);
  if (EnsureOpen()) {
    const std::uint64_t size = files_.Size();
    // Not moved (held open by a program that forbids it): try again later, not on every write.
    nextTry_ = moved ? limit_ : size + kLongestOverrun;
  }
}

void RotatingLog::WriteLocked(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!EnsureOpen()) return;  // nowhere to write: the output is dropped, the service goes on
    std::uint64_t size = files_.Size();
    const std::uint64_t bound = std::max(limit_, nextTry_);
    if (size >= bound && (atLineStart_ || size >= bound + kLongestOverrun)) {
      Rotate();
      if (!open_) return;
      size = files_.Size();
    }
    std::string_view piece = bytes;
    if (size + bytes.size() > std::max(limit_, nextTry_)) {
      // Past the bound with this piece: write up to the end of the line, then rotate.
      const auto nl = bytes.find('\n');
      if (nl != std::string_view::npos) piece = bytes.substr(0, nl + 1);
    }
    if (!files_.Append(piece)) return;
    atLineStart_ = piece.back() == '\n';
    bytes.remove_prefix(piece.size());
    if (atLineStart_ && files_.Size() >= std::max(limit_, nextTry_)) Rotate();
  }
}

void RotatingLog::Write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  WriteLocked(bytes);
}

void RotatingLog::Line(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (!atLineStart_) WriteLocked("\n");
  WriteLocked(line);
}

std::string LogLineText(int year, int month, int day, int hour, int minute, int second, std::string_view text) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", year, month, day, hour, minute, second);
  std::string line = stamp;
  line += text;
  line += '\n';
  return line;
}

}  // namespace start
