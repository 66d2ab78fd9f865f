/*
 * Cuts the handle's bytes into lines, keeping what follows a line feed for the next call.
 */
#include "winbase/pipes.h"

namespace winbase {

std::optional<std::string> PipeLines::Next() {
  for (;;) {
    // Searched before reading, since ReadFile could block while a whole line already waits.
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    char chunk[4096];
    DWORD got = 0;
    // At the end, buffered text without a line feed is not returned.
    if (!::ReadFile(handle_, chunk, sizeof chunk, &got, nullptr) || got == 0) return std::nullopt;
    buffer_.append(chunk, got);
    if (buffer_.size() > (1u << 20)) buffer_.clear();
  }
}

}  // namespace winbase
