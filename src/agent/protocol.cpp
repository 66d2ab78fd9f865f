#include "agent/protocol.h"

#include <charconv>

namespace agent {

std::string FormatMessage(std::uint64_t id, std::string_view word, std::string_view text) {
  std::string line = std::to_string(id);
  line += ' ';
  line += word;
  if (!text.empty()) {
    line += ' ';
    for (char ch : text) line += (ch == '\n' || ch == '\r') ? ' ' : ch;
  }
  return line;
}

std::optional<Message> ParseMessage(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  Message m;
  const std::size_t blank = line.find(' ');
  if (blank == 0 || blank == std::string_view::npos) return std::nullopt;
  auto [end, ec] = std::from_chars(line.data(), line.data() + blank, m.id);
  if (ec != std::errc() || end != line.data() + blank) return std::nullopt;
  std::string_view rest = line.substr(blank + 1);
  const std::size_t second = rest.find(' ');
  m.word = std::string(rest.substr(0, second));
  if (m.word.empty()) return std::nullopt;
  if (second != std::string_view::npos) m.text = std::string(rest.substr(second + 1));
  return m;
}

}  // namespace agent
