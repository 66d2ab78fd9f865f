// The service's rotating log, and its agents' output read into it.
#include "win/service_log.h"

#include <memory>
#include <string>

#include "base/child_output.h"
#include "base/output.h"
#include "start/log_files.h"
#include "start/log_files_win.h"
#include "start/rotating_log.h"
#include "winbase/error.h"
#include "winbase/handles.h"

namespace win {

void StartServiceLog(const std::wstring& folder) {
  // The log and its files are never destroyed: the writer thread may write
  // while the process ends. The writer's sink runs on that one thread, so the
  // service's lines and its agents' (queued by their pipes' readers) reach
  // the file whole and in the order they were queued.
  start::RotatingLog* log = new start::RotatingLog(*start::FolderLogFiles(folder).release());
  base::SetOutputSink([log](base::Stream, std::string_view bytes) { log->Write(bytes); });
}

checker::Result<std::unique_ptr<AgentLogPipe>> AgentLogPipe::Open() {
  auto failed = [](const char* what) {
    const winbase::Error e = winbase::LastError();
    return checker::Fail(std::string(what) + ": " + e.text, e.code);
  };
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  winbase::unique_handle read, write;
  if (!::CreatePipe(read.put(), write.put(), &inheritable, 1 << 16)) return failed("CreatePipe");
  if (!::SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0)) return failed("SetHandleInformation");
  return std::make_unique<AgentLogPipe>(std::move(read), std::move(write));
}

void AgentLogPipe::Start(std::uint32_t pid) {
  write_.reset();
  if (!read_) return;
  // Each line marked as the agent's; what is left unended at the end, too.
  struct Lines {
    std::string who;
    base::ChildLines lines;
    void Emit(std::string_view line, bool cut) { base::Write(base::Stream::Out, base::ChildLogLine(who, line, cut)); }
  };
  auto lines = std::make_shared<Lines>();
  lines->who = "agent " + std::to_string(pid);
  const auto emit = [lines](std::string_view line, bool cut) { lines->Emit(line, cut); };
  // No thread: the pipe closes, and the agent's writes fail rather than block.
  start::PipeToLog reader(
      std::move(read_), [lines, emit](std::string_view bytes) { lines->lines.Feed(bytes, emit); },
      [lines, emit] { lines->lines.Finish(emit); });
}

}  // namespace win
