#pragma once
// Log lines (standard error, with date and time) and console lines (standard
// output). Every piece of output is one write, handed to a single writer
// thread, so a caller never blocks on a slow reader and all output keeps the
// order in which it was produced.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace base {

enum class Stream { Out = 1, Err = 2 };

// Queues one write of the given bytes. Never waits for the reader.
void Write(Stream stream, std::string bytes);
// Waits until everything queued so far has been written.
void FlushOutput();
// The same, but gives up after the timeout (a reader that never reads must
// not keep the process from ending). Returns whether everything was written.
bool FlushOutputFor(std::chrono::milliseconds timeout);
// Replaces the final byte sink (tests capture output with it). Pass nullptr to
// restore the real one. The sink is called on the writer thread.
using Sink = std::function<void(Stream, std::string_view)>;
void SetSinkForTest(Sink sink);

// The local time written with a printf format taking year, month, day, hour,
// minute and second in this order.
std::string LocalTimeText(const char* format);
// "YYYY/MM/DD HH:MM:SS" in local time.
std::string LocalDateTime();

namespace detail {
inline void AppendOperand(std::string& out, std::string_view s) { out += s; }
inline void AppendOperand(std::string& out, const char* s) { out += s; }
inline void AppendOperand(std::string& out, const std::string& s) { out += s; }
inline void AppendOperand(std::string& out, bool b) { out += b ? "true" : "false"; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void AppendOperand(std::string& out, T v) { out += std::to_string(v); }

template <class... Ops>
std::string Join(const Ops&... ops) {
  std::string line;
  bool first = true;
  ((first ? void(first = false) : void(line += ' '), AppendOperand(line, ops)), ...);
  return line;
}
}  // namespace detail

// Operands joined by single blanks (so a literal ending in a blank is followed
// by two), then LF.
template <class... Ops>
void LogLine(const Ops&... ops) {
  std::string line = LocalDateTime();
  line += ' ';
  line += detail::Join(ops...);
  line += '\n';
  Write(Stream::Err, std::move(line));
}

template <class... Ops>
void ConsoleLine(const Ops&... ops) {
  std::string line = detail::Join(ops...);
  line += '\n';
  Write(Stream::Out, std::move(line));
}

}  // namespace base
