#pragma once
// The service's log, pellomar.log in its folder, and the pipes its agents'
// output reaches it through.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "checker/error.h"
#include "winbase/handles.h"

namespace win {

// Starts the rotating log pellomar.log in the folder: the output writer
// (base/output.h) writes the service's output, its own lines and its agents',
// straight into it, whole and in order. The service's standard handles take
// no part.
void StartServiceLog(const std::wstring& folder);

// One agent's standard output and error: a pipe whose write end the agent
// inherits; a thread of the service reads the other end and writes each line
// into the service's output (and so its log) as `agent PID: "LINE"`
// (base/child_output.h: quoted, a long line cut at 4 KiB). The thread ends
// when the agent's end closes.
class AgentLogPipe {
 public:
  // The pipe, or the error of the call that failed.
  static checker::Result<std::unique_ptr<AgentLogPipe>> Open();
  // The inheritable write end, for the agent's standard output and error.
  HANDLE ChildEnd() const { return write_.get(); }
  // After the agent started: closes the service's copy of the child end (so
  // the reader sees the end once the agent's copies close) and starts the
  // reader. At most once; without it, both ends close with the object.
  void Start(std::uint32_t pid);

  AgentLogPipe(winbase::unique_handle read, winbase::unique_handle write) : read_(std::move(read)), write_(std::move(write)) {}

 private:
  winbase::unique_handle read_;
  winbase::unique_handle write_;
};

}  // namespace win
