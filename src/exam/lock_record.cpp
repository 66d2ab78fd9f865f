#include "exam/lock_record.h"

#include <charconv>

namespace exam {

std::string LockRecordText(std::uint32_t session) { return "locked session=" + std::to_string(session) + "\n"; }

std::optional<std::uint32_t> LeftBehind(const std::optional<std::string>& content) {
  if (!content) return std::nullopt;
  std::string_view text = *content;
  constexpr std::string_view prefix = "locked session=";
  if (!text.starts_with(prefix)) return kNoSession;
  text.remove_prefix(prefix.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::uint32_t session = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), session);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return kNoSession;
  return session;
}

}  // namespace exam
