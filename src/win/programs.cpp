// A program of the system directory, run to its end (the forced close's
// tasklist and taskkill).
#include <windows.h>

#include <vector>

#include "win/checker_adapters.h"
#include "win/files.h"
#include "winbase/child_process.h"
#include "winbase/error.h"
#include "winbase/handles.h"
#include "winbase/text.h"

namespace win {

namespace {

checker::ProgramRun& Failed(checker::ProgramRun& run, DWORD err) {
  run.started = false;
  run.error = winbase::ErrorText(err);
  return run;
}

}  // namespace

checker::ProgramRun RunSystemProgram(std::string_view file, const std::vector<std::string>& args, bool captureOutput) {
  checker::ProgramRun run;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  winbase::unique_handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                  OPEN_EXISTING, 0, nullptr));
  if (!nul) return Failed(run, ::GetLastError());
  winbase::unique_handle readEnd, writeEnd;
  if (captureOutput) {
    if (!::CreatePipe(readEnd.put(), writeEnd.put(), &sa, 0)) return Failed(run, ::GetLastError());
    if (!::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) return Failed(run, ::GetLastError());
  }
  // By full path from the system directory; every argument quoted, so no
  // text can add an argument, a switch or a command. No shell is involved.
  // Only the standard handles are inherited, so a program started by a
  // concurrent request never holds this one's pipe open.
  auto child = winbase::StartChild({.program = winbase::Utf8(SystemProgramPath(winbase::Wide(file))),
                                    .args = args,
                                    .stdInput = nul.get(),
                                    .stdOutput = captureOutput ? writeEnd.get() : nul.get(),
                                    .stdError = nul.get()});
  if (!child) return Failed(run, child.error().code);
  run.started = true;
  writeEnd.reset();  // the child holds the only write end now
  if (captureOutput) {
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(readEnd.get(), buf, sizeof buf, &got, nullptr) && got > 0) run.output.append(buf, got);
  }
  if (::WaitForSingleObject(child->process.get(), INFINITE) == WAIT_FAILED) return Failed(run, ::GetLastError());
  DWORD code = 0;
  if (!::GetExitCodeProcess(child->process.get(), &code)) return Failed(run, ::GetLastError());
  run.exitCode = code;
  return run;
}

}  // namespace win
