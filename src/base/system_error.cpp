/*
 * Turns an error code into text through the caller's lookup; a message of line ends alone comes
 * back empty.
 */
#include "base/system_error.h"

namespace base {

std::string SystemErrorText(std::uint32_t code, const MessageLookup& lookup) {
  std::optional<std::string> text = lookup(code, true);
  if (!text) text = lookup(code, false);
  if (!text) return "winapi error #" + std::to_string(code);
  while (!text->empty() && (text->back() == '\r' || text->back() == '\n')) text->pop_back();
  return *text;
}

}  // namespace base
