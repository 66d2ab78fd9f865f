#include "exam/lock_record.h"

#include "base/ascii.h"

namespace exam {

std::string LockRecordText(std::uint32_t session) { return "locked session=" + std::to_string(session) + "\n"; }

std::optional<std::uint32_t> LeftBehind(const std::optional<std::string>& content) {
  if (!content) return std::nullopt;
  std::string_view text = *content;
  constexpr std::string_view prefix = "locked session=";
  if (!text.starts_with(prefix)) return kNoSession;
  text.remove_prefix(prefix.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return base::ParseUnsigned<std::uint32_t>(text).value_or(kNoSession);
}

}  // namespace exam
