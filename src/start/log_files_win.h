#pragma once
// Another program's output into a log: a pipe read on a thread of its own
// (the launcher's service, the service's agents).
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "winbase/handles.h"

namespace start {

class PipeToLog {
 public:
  using Piece = std::function<void(std::string_view bytes)>;
  // Reads `pipe` until every write end is closed, handing each piece read to
  // `piece`, then calls `end` (when given), all on the reader's thread. No
  // thread (Started() false): the pipe is closed, so writers fail rather than block.
  PipeToLog(winbase::unique_handle pipe, Piece piece, std::function<void()> end = {});
  // The reader runs on when still reading: it owns what it reads.
  ~PipeToLog();
  PipeToLog(const PipeToLog&) = delete;
  PipeToLog& operator=(const PipeToLog&) = delete;

  bool Started() const { return static_cast<bool>(state_); }
  // Waits until the pipe holds nothing unread (at most 1 s), so what a writer
  // wrote before it ended is logged before the next line of ours.
  void Settle() const;
  // Waits at most `bound` for the reader's end; true when it ended.
  bool WaitEnd(std::chrono::milliseconds bound) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace start
