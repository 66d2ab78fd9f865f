#pragma once
// Log lines (standard error, with date and time) and console lines (standard
// output). Every piece of output is written whole, handed to a single writer
// thread, so a caller never blocks on a slow reader and all output keeps the
// order in which it was produced. Woken by the first piece, the writer gathers
// for up to kOutputGatherTime (or until kOutputGatherBytes are queued), then
// writes every whole piece queued in one write per stream: a busy service
// wakes it and writes about once per gathering time, not once per request.
// At most kMaxPendingOutputBytes
// wait for it: past that, whole pieces are dropped and counted, and once the
// writer has caught up one log line on that stream says how many.
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace base {

enum class Stream { Out = 1, Err = 2 };

inline constexpr std::size_t kMaxPendingOutputBytes = 8u << 20;
inline constexpr std::chrono::milliseconds kOutputGatherTime{2};
inline constexpr std::size_t kOutputGatherBytes = 64u << 10;

// Queues one write of the given bytes. Never waits for the reader.
void Write(Stream stream, std::string bytes);
// Waits until everything queued so far has been written.
void FlushOutput();
// The same, but gives up after the timeout (a reader that never reads must
// not keep the process from ending). Returns whether everything was written.
bool FlushOutputFor(std::chrono::milliseconds timeout);
// Replaces the final byte sink: the service writes its output straight into
// its log with one, tests capture output with it. Pass nullptr to restore the
// standard device. The sink is called on the writer thread, with one or more
// whole pieces of one stream at a time, in the order they were queued; once
// this returns, the old sink is never called again.
using Sink = std::function<void(Stream, std::string_view)>;
void SetOutputSink(Sink sink);
inline void SetSinkForTest(Sink sink) { SetOutputSink(std::move(sink)); }

// Where the writer puts its bytes. A console takes UTF-16 text, as Windows
// programs write it (the console's code pages are never changed); a pipe or a
// file takes the UTF-8 bytes unchanged.
struct OutputDevice {
  std::function<bool(Stream)> isConsole;
  std::function<bool(Stream, std::string_view)> writeBytes;          // false when it fails
  std::function<bool(Stream, std::u16string_view)> writeConsole;     // false when it fails
};
// A console write takes at most this many UTF-16 units (a long one fails on
// older Windows).
inline constexpr std::size_t kConsoleWriteUnits = 8192;
// Writes whole pieces to the device: for a console converted to UTF-16 and
// cut into console-sized writes, never inside a surrogate pair.
void WriteToDevice(const OutputDevice& device, Stream stream, std::string_view bytes);
// The process's standard output and standard error.
const OutputDevice& StandardDevice();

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
