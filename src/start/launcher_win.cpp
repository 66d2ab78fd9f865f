// pellomar-start.exe: runs pellomar.exe from its own folder with no console
// window, appends the service's output to a rotating log file in the user's
// local application data, and starts the service again when it ends by
// failure. Ending the launcher ends the service (a job object), so one
// `taskkill /f` stops both. It adds nothing to what the service does.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "start/command_line.h"
#include "start/log_files.h"
#include "start/log_files_win.h"
#include "start/restart.h"
#include "start/rotating_log.h"
#include "winbase/child_process.h"
#include "winbase/environment.h"
#include "winbase/error.h"
#include "winbase/folders.h"
#include "winbase/handles.h"
#include "winbase/text.h"

namespace {

using Handle = winbase::unique_handle;

std::string StatusText(DWORD code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, code <= 255 ? "%lu" : "0x%08lX", static_cast<unsigned long>(code));
  return buf;
}

struct Run {
  bool started = false;
  std::string error;  // when not started
  DWORD pid = 0;
  DWORD status = 0;
};

class Launcher {
 public:
  Launcher(std::wstring servicePath, std::wstring arguments, start::RotatingLog& log)
      : path_(std::move(servicePath)), arguments_(std::move(arguments)), log_(log) {}

  // Pipes, the job and the output reader; false when the launcher cannot work at all.
  bool Prepare() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Handle readEnd;
    if (!::CreatePipe(readEnd.put(), writeEnd_.put(), &sa, 1 << 16)) return Fail("a pipe");
    if (!::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) return Fail("a pipe");
    nul_.reset(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (!nul_) return Fail("NUL");
    job_.reset(::CreateJobObjectW(nullptr, nullptr));
    if (job_) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      // Without the limit the job ends nothing: none, and each start says so.
      if (!::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        job_.reset();
    }
    reader_ = std::make_unique<start::PipeToLog>(std::move(readEnd),
                                                 [this](std::string_view bytes) { log_.Write(bytes); });
    return true;
  }

  // Starts the service once and waits for it to end.
  Run RunOnce() {
    Run run;
    // The service inherits its standard handles and nothing else. Suspended
    // until it is in the job, so not even a child of it can escape; out of a
    // job the launcher itself may be in, where that job allows it.
    auto child = winbase::StartChild({.program = winbase::Utf8(path_),
                                      .verbatimTail = winbase::Utf8(arguments_),
                                      .stdInput = nul_.get(),
                                      .stdOutput = writeEnd_.get(),
                                      .stdError = writeEnd_.get(),
                                      .suspended = true,
                                      .breakawayFromJob = true});
    if (!child) {
      run.error = winbase::ErrorText(child.error().code);
      return run;
    }
    run.started = true;
    run.pid = child->id;
    if (!job_ || !::AssignProcessToJobObject(job_.get(), child->process.get())) {
      const DWORD err = job_ ? ::GetLastError() : ERROR_NOT_SUPPORTED;
      Line("pellomar-start: pellomar.exe (process " + std::to_string(run.pid) +
           ") is not in the launcher's job, so ending the launcher does not end it: " + winbase::ErrorText(err));
    }
    if (::ResumeThread(child->thread.get()) == static_cast<DWORD>(-1)) {
      // Never running, it would be waited for forever: ended, and counted as a failed start.
      const DWORD err = ::GetLastError();
      ::TerminateProcess(child->process.get(), 1);
      run.started = false;
      run.error = "its first thread could not be resumed: " + winbase::ErrorText(err);
      return run;
    }
    Line("pellomar-start: pellomar.exe started (process " + std::to_string(run.pid) + "): " + child->commandLine);
    DWORD code = 0;
    if (::WaitForSingleObject(child->process.get(), INFINITE) == WAIT_FAILED ||
        !::GetExitCodeProcess(child->process.get(), &code))
      code = 0;  // not readable: reported as status 0, which the restart rule treats as "ended from outside"
    run.status = code;
    return run;
  }

  // Lets the reader take what the ended service wrote (briefly), so the
  // launcher's next line comes after it.
  void SettleOutput() { reader_->Settle(); }

  // The last line: every writer's end closed, the reader drains what is left.
  // A process that inherited the write end could keep the pipe open: the
  // reader is waited for a little, no more.
  void Finish(std::string_view text) {
    writeEnd_.reset();
    if (reader_) (void)reader_->WaitEnd(std::chrono::seconds(2));
    Line(text);
  }

  void Line(std::string_view text) { log_.Line(start::StampedLine(text)); }

 private:
  bool Fail(const char* what) {
    Line(std::string("pellomar-start: cannot make ") + what + ": " + winbase::ErrorText(::GetLastError()));
    return false;
  }
  std::wstring path_;
  std::wstring arguments_;
  start::RotatingLog& log_;
  Handle writeEnd_, nul_, job_;
  std::unique_ptr<start::PipeToLog> reader_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring self = winbase::ModulePath();
  const std::wstring service = self.substr(0, self.find_last_of(L"\\/") + 1) + L"pellomar.exe";
  const std::wstring arguments(start::ArgumentsAfterProgramName(::GetCommandLineW()));
  // Started by the launcher, the service runs as deployed: in release mode
  // unless the environment names a mode itself. Should the setting fail, the
  // variable stays unset and the service starts in its own default mode.
  if (winbase::EnvironmentValue(L"PELLOMAR_MODE").empty() && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
    (void)::SetEnvironmentVariableW(L"PELLOMAR_MODE", L"release");
  std::unique_ptr<start::LogFiles> files = start::FolderLogFiles(winbase::UserFolder());
  start::RotatingLog log(*files);
  Launcher launcher(service, arguments, log);
  std::string starting = "pellomar-start: starting ";
  starting += winbase::Utf8(service);
  if (!arguments.empty()) starting.append(" ").append(winbase::Utf8(arguments));
  launcher.Line(starting);
  if (!launcher.Prepare()) return 1;

  start::RestartPolicy policy;
  for (;;) {
    const auto began = start::RestartPolicy::Clock::now();
    const Run run = launcher.RunOnce();
    const auto now = start::RestartPolicy::Clock::now();
    const auto next = policy.Ended(run.started, run.status, now - began, now);
    const std::string process = "pellomar.exe (process " + std::to_string(run.pid) + ")";
    if (next.verdict == start::RestartPolicy::Verdict::CouldNotListen) {
      launcher.Finish("pellomar-start: " + process +
                      " ended with status 0 again: it could not listen (another instance in this session, or the "
                      "address is taken); the launcher ends");
      return 0;
    }
    std::string what;
    if (!run.started) {
      what = "pellomar-start: pellomar.exe could not be started: " + run.error;
    } else {
      launcher.SettleOutput();
      what = "pellomar-start: " + process + " ended with status " + StatusText(run.status);
      if (run.status == 0) what += ": it could not listen, or it was ended from outside";
    }
    if (next.verdict == start::RestartPolicy::Verdict::GiveUp) {
      launcher.Finish(what + "; it was restarted " + std::to_string(start::RestartPolicy::kMostRestarts) +
                      " times within 10 minutes, so the launcher gives up and ends");
      return 1;
    }
    launcher.Line(what + "; restarting it in " + std::to_string(next.pause.count() / 1000) + " s (restart " +
                  std::to_string(next.restart) + " of at most " +
                  std::to_string(start::RestartPolicy::kMostRestarts) + " within 10 minutes)");
    ::Sleep(static_cast<DWORD>(next.pause.count()));
  }
}
