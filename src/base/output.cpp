#include "base/output.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <thread>
#include <utility>

#include "base/platform.h"
#include "base/sync.h"
#include "base/utf8.h"

namespace base {

namespace {

// One writer thread drains the queue, so producers (the keyboard hook among
// them) never wait on a slow or stalled reader.
class Writer {
 public:
  void Push(Stream s, std::string bytes) {
    {
      std::lock_guard lock(mu_);
      if (pendingBytes_ + bytes.size() > kMaxPendingOutputBytes) {
        ++dropped_[Index(s)];  // the reader is far behind: the piece is dropped whole
        return;
      }
      pendingBytes_ += bytes.size();
      queue_.emplace_back(s, std::move(bytes));
      ++queued_;
      StartLocked();
      // While the writer gathers, only a full gathering cuts it short.
      if (!idle_ && pendingBytes_ < kOutputGatherBytes) return;
    }
    cv_.notify_all();
  }

  void Flush() {
    std::unique_lock lock(mu_);
    std::uint64_t target = queued_;
    done_cv_.wait(lock, [&] { return written_ >= target; });
  }

  bool FlushFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    std::uint64_t target = queued_;
    return done_cv_.wait_for(lock, timeout, [&] { return written_ >= target; });
  }

  // Waits until the writer is idle, so the old sink is never called again.
  void SetSink(Sink sink) {
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [&] { return queue_.empty() && !busy_; });
    sink_ = std::move(sink);
  }

 private:
  using Piece = std::pair<Stream, std::string>;

  static std::size_t Index(Stream s) { return s == Stream::Out ? 0 : 1; }

  void StartLocked() {
    if (started_) return;
    started_ = true;
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::deque<Piece> batch;
    std::string joined;
    std::unique_lock lock(mu_);
    for (;;) {
      idle_ = true;
      cv_.wait(lock, [&] { return !queue_.empty(); });
      idle_ = false;
      cv_.wait_for(lock, kOutputGatherTime, [&] { return pendingBytes_ >= kOutputGatherBytes; });
      batch.swap(queue_);
      Sink sink = sink_;
      busy_ = true;
      lock.unlock();
      std::size_t bytes = 0;
      // Consecutive pieces of one stream go out in one write, each whole and in order.
      for (auto it = batch.begin(); it != batch.end();) {
        auto end = std::find_if(it, batch.end(), [&](const Piece& p) { return p.first != it->first; });
        std::string_view out = it->second;
        if (std::next(it) != end) {
          joined.clear();
          for (auto p = it; p != end; ++p) joined += p->second;
          out = joined;
        }
        bytes += out.size();
        if (sink) sink(it->first, out);
        else WriteToDevice(StandardDevice(), it->first, out);
        it = end;
      }
      std::size_t count = batch.size();
      batch.clear();
      if (joined.capacity() > (64u << 10)) std::string().swap(joined);  // keep no large buffer while idle
      lock.lock();
      pendingBytes_ -= bytes;
      written_ += count;
      if (queue_.empty()) NoteDropsLocked();
      busy_ = false;
      done_cv_.notify_all();
    }
  }

  // Once the writer has caught up: one line per stream that lost pieces.
  void NoteDropsLocked() {
    for (Stream s : {Stream::Out, Stream::Err}) {
      std::uint64_t n = std::exchange(dropped_[Index(s)], 0);
      if (n == 0) continue;
      std::string line = LocalDateTime() + " output: " + std::to_string(n) +
                         (n == 1 ? " line was" : " lines were") + " dropped: the output was not read\n";
      pendingBytes_ += line.size();
      queue_.emplace_back(s, std::move(line));
      ++queued_;
    }
  }

  Mutex mu_;
  CondVar cv_;
  CondVar done_cv_;
  std::deque<Piece> queue_;
  std::size_t pendingBytes_ = 0;  // queued or being written
  std::uint64_t dropped_[2] = {0, 0};
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  bool started_ = false;
  bool busy_ = false;  // a batch is being written
  bool idle_ = false;  // the writer waits for a first piece
  Sink sink_;
};

Writer& TheWriter() {
  // Never destroyed: the writer thread may still run while the process exits.
  static Writer* writer = new Writer;
  return *writer;
}

}  // namespace

void Write(Stream stream, std::string bytes) { TheWriter().Push(stream, std::move(bytes)); }

void FlushOutput() { TheWriter().Flush(); }

bool FlushOutputFor(std::chrono::milliseconds timeout) { return TheWriter().FlushFor(timeout); }

void SetOutputSink(Sink sink) { TheWriter().SetSink(std::move(sink)); }

void WriteToDevice(const OutputDevice& device, Stream stream, std::string_view bytes) {
  // A failed write drops the output; serving goes on.
  if (!device.isConsole(stream)) {
    (void)device.writeBytes(stream, bytes);
    return;
  }
  std::u16string text = Utf16FromUtf8(bytes);
  std::u16string_view rest = text;
  while (!rest.empty()) {
    std::size_t n = std::min(rest.size(), kConsoleWriteUnits);
    if (n < rest.size() && rest[n - 1] >= 0xD800 && rest[n - 1] <= 0xDBFF) --n;  // keep a surrogate pair whole
    if (!device.writeConsole(stream, rest.substr(0, n))) return;
    rest.remove_prefix(n);
  }
}

const OutputDevice& StandardDevice() {
  static const OutputDevice device{
      [](Stream s) {
        static const bool console[2] = {StreamIsConsole(1), StreamIsConsole(2)};
        return console[s == Stream::Out ? 0 : 1];
      },
      [](Stream s, std::string_view bytes) { return WriteStreamBytes(static_cast<int>(s), bytes); },
      [](Stream s, std::u16string_view text) { return WriteConsoleText(static_cast<int>(s), text); },
  };
  return device;
}

std::string LocalTimeText(const char* format) {
  // Converted once per second and thread: the conversion reads the time zone
  // afresh each time, which every request log entry would pay for. (The C
  // runtime's time() reads it too, hence the system clock.)
  thread_local std::time_t last = -1;
  thread_local std::tm tm{};
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (t != last) {
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    last = t;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, format, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string LocalDateTime() { return LocalTimeText("%04d/%02d/%02d %02d:%02d:%02d"); }

}  // namespace base
