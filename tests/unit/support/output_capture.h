#pragma once
// Captures everything the program writes through the base layer's writer
// while the object lives: standard output and the log lines of standard error.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"

namespace support {

class OutputCapture {
 public:
  OutputCapture() {
    base::SetSinkForTest([this](base::Stream s, std::string_view bytes) {
      std::lock_guard lock(mu_);
      (s == base::Stream::Out ? out_ : err_) += bytes;
    });
  }
  ~OutputCapture() { base::SetSinkForTest(nullptr); }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Standard output as one text.
  std::string Out() { return Text(out_); }
  // Console lines: standard output cut at its line breaks.
  std::vector<std::string> Console() { return Lines(Text(out_), 0); }
  // Log lines: standard error cut at its line breaks, each without its date
  // and time ("YYYY/MM/DD HH:MM:SS ").
  std::vector<std::string> Logs() { return Lines(Text(err_), 20); }

 private:
  std::string Text(const std::string& which) {
    base::FlushOutput();
    std::lock_guard lock(mu_);
    return which;
  }
  static std::vector<std::string> Lines(const std::string& text, std::size_t prefix) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      lines.push_back(line.size() >= prefix ? line.substr(prefix) : line);
      start = end + 1;
    }
    return lines;
  }

  std::mutex mu_;
  std::string out_;
  std::string err_;
};

}  // namespace support
