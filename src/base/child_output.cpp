#include "base/child_output.h"

#include <algorithm>

#include "base/quote.h"

namespace base {

std::string ChildLogLine(std::string_view who, std::string_view line, bool cut) {
  std::string out(who);
  out += ": ";
  out += QuoteString(line);
  if (cut) out += " (cut)";
  out += '\n';
  return out;
}

namespace {

// Where to cut a line of more than kChildLineBytes: at the bound, or before a
// UTF-8 sequence the bound would split.
std::size_t CutAt(std::string_view s) {
  std::size_t at = kChildLineBytes;
  for (std::size_t back = 0; back < 3 && at > 0; ++back) {
    if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80) return at;  // s[at] begins a character
    --at;
  }
  // Three continuation bytes back: s[at] leads a sequence of four, or the bytes are no UTF-8 at all.
  const unsigned char lead = static_cast<unsigned char>(s[at]);
  return (lead & 0xF8) == 0xF0 ? at : kChildLineBytes;
}

}  // namespace

void ChildLines::Feed(std::string_view bytes, const Emit& emit) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view part = bytes.substr(0, nl);
    if (pending_.size() + part.size() <= kChildLineBytes && nl != std::string_view::npos) {
      if (pending_.empty()) {
        emit(part, false);
      } else {
        pending_ += part;
        emit(pending_, false);
        pending_.clear();
      }
      bytes.remove_prefix(nl + 1);
      continue;
    }
    // Longer than the bound, or unfinished: gather up to the bound (and one
    // byte more, to see where the next character begins), then cut.
    const std::size_t room = kChildLineBytes + 1 - pending_.size();
    const std::size_t take = std::min(part.size(), room);
    pending_.append(part.substr(0, take));
    bytes.remove_prefix(take);
    if (pending_.size() > kChildLineBytes) {
      const std::size_t at = CutAt(pending_);
      emit(std::string_view(pending_).substr(0, at), true);
      pending_.erase(0, at);
    }
  }
}

void ChildLines::Finish(const Emit& emit) {
  if (!pending_.empty()) emit(pending_, false);
  pending_.clear();
}

}  // namespace base
