#include "base/output.h"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace base {

namespace {

void WriteAll(Stream stream, std::string_view bytes) {
  int fd = static_cast<int>(stream);
  while (!bytes.empty()) {
#ifdef _WIN32
    int n = ::_write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
#else
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
#endif
    if (n <= 0) return;  // nowhere to write to: output is dropped, serving goes on
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// One writer thread drains the queue, so producers (the keyboard hook among
// them) never wait on a slow or stalled reader.
class Writer {
 public:
  void Push(Stream s, std::string bytes) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace_back(s, std::move(bytes));
      ++queued_;
      StartLocked();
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

  void SetSink(Sink sink) {
    Flush();
    std::lock_guard lock(mu_);
    sink_ = std::move(sink);
  }

 private:
  void StartLocked() {
    if (started_) return;
    started_ = true;
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      auto item = std::move(queue_.front());
      queue_.pop_front();
      Sink sink = sink_;
      lock.unlock();
      if (sink) sink(item.first, item.second);
      else WriteAll(item.first, item.second);
      lock.lock();
      ++written_;
      done_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<std::pair<Stream, std::string>> queue_;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  bool started_ = false;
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

void SetSinkForTest(Sink sink) { TheWriter().SetSink(std::move(sink)); }

std::string LocalTimeText(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[64];
  std::snprintf(buf, sizeof buf, format, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string LocalDateTime() { return LocalTimeText("%04d/%02d/%02d %02d:%02d:%02d"); }

}  // namespace base
