#pragma once
// Another program's output written into this one's log: each of its lines on
// a line of ours, after the name of who wrote it and quoted (base/quote.h),
// so that nothing it writes can read as a line of ours, split a line, or take
// more room than its own bytes. A line longer than kChildLineBytes is cut
// there into lines of its own, each marked.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace base {

inline constexpr std::size_t kChildLineBytes = 4096;

// `WHO: "LINE"` and LF; with ` (cut)` before the LF when the line goes on in
// the next one.
std::string ChildLogLine(std::string_view who, std::string_view line, bool cut);

// Splits a stream of bytes into lines as they arrive.
class ChildLines {
 public:
  // Called with a line without its LF, and whether it was cut (goes on).
  using Emit = std::function<void(std::string_view line, bool cut)>;
  // Emits every line the bytes complete, and every full piece of a long line.
  // A cut never splits a UTF-8 sequence that fits below the bound.
  void Feed(std::string_view bytes, const Emit& emit);
  // The end of the stream: what is left of an unfinished line, if anything.
  void Finish(const Emit& emit);

 private:
  std::string pending_;
};

}  // namespace base
