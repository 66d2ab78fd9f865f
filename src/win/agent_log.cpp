/*
 * Carries an agent's output from a pipe into the service's own. Open makes the pipe, ChildEnd is
 * what the agent inherits, and Start, called once the agent has its copy, drops ours and hands the
 * read end to a detached ReadAgentLines.
 */
#include "win/agent_log.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/child_output.h"
#include "base/output.h"

namespace win {

namespace {

void ReadAgentLines(unique_handle pipe, std::uint32_t pid) {
  const std::string who = "agent " + std::to_string(pid);
  base::ChildLines lines;
  const base::ChildLines::Emit emit = [&](std::string_view line, bool cut) {
    base::Write(base::Stream::Out, base::ChildLogLine(who, line, cut));
  };
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(pipe.get(), buf, sizeof buf, &got, nullptr) && got != 0) lines.Feed({buf, got}, emit);
  lines.Finish(emit);
}

}  // namespace

std::unique_ptr<AgentLogPipe> AgentLogPipe::Open() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  unique_handle read, write;
  if (!::CreatePipe(read.put(), write.put(), &inheritable, 1 << 16)) return nullptr;
  // An agent inheriting the read end would keep the pipe open after the reader closes, so its
  // writes could block instead of failing.
  if (!::SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0)) return nullptr;
  return std::make_unique<AgentLogPipe>(std::move(read), std::move(write));
}

void AgentLogPipe::Start(std::uint32_t pid) {
  write_.reset();
  if (!read_) return;
  try {
    // The thread owns the handle and a copy of pid, so this object may go while it runs.
    std::thread(ReadAgentLines, std::move(read_), pid).detach();
  } catch (const std::system_error&) {
    // No thread: the pipe closes, and the agent's writes fail rather than block.
  }
}

}  // namespace win
