#pragma once
// The session agents' standard output and error, each agent on a pipe of its own.
#include <windows.h>

#include <cstdint>
#include <memory>

#include "winbase/handles.h"

namespace win {

// One agent's standard output and error: a pipe whose write end the agent
// inherits; a thread of the service reads the other end and writes each line
// into the service's output (and so its log) as `agent PID: "LINE"`
// (base/child_output.h: quoted, a long line cut at 4 KiB). The thread ends
// when the agent's end closes.
class AgentLogPipe {
 public:
  // Null when no pipe can be made.
  static std::unique_ptr<AgentLogPipe> Open();
  // The inheritable write end, for hStdOutput/hStdError and the inherit list.
  HANDLE ChildEnd() const { return write_.get(); }
  // After CreateProcess: closes the service's copy of the child end (so the
  // reader sees the end once the agent's copies close) and starts the reader.
  // At most once; without it, both ends close with the object.
  void Start(std::uint32_t pid);

  AgentLogPipe(unique_handle read, unique_handle write) : read_(std::move(read)), write_(std::move(write)) {}

 private:
  unique_handle read_;
  unique_handle write_;
};

}  // namespace win
