// A program of the system directory, run to its end (the forced close's
// tasklist and taskkill).
#include <windows.h>

#include <vector>

#include "base/command_line.h"
#include "win/common.h"
#include "win/checker_adapters.h"

namespace win {

namespace {

checker::ProgramRun& Failed(checker::ProgramRun& run, DWORD err) {
  run.started = false;
  run.error = ErrorText(err);
  return run;
}

}  // namespace

checker::ProgramRun RunSystemProgram(std::string_view file, const std::vector<std::string>& args, bool captureOutput) {
  checker::ProgramRun run;
  // By full path from the system directory; every argument quoted, so no
  // text can add an argument, a switch or a command. No shell is involved.
  std::wstring path = SystemProgramPath(Wide(file));
  auto line = base::BuildCommandLine(Utf8(path), args);
  if (!line) return Failed(run, line.error());  // not started at all
  std::wstring cmd = Wide(*line);

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  unique_handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                  OPEN_EXISTING, 0, nullptr));
  if (!nul) return Failed(run, ::GetLastError());
  unique_handle readEnd, writeEnd;
  if (captureOutput) {
    if (!::CreatePipe(readEnd.put(), writeEnd.put(), &sa, 0)) return Failed(run, ::GetLastError());
    ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE out = captureOutput ? writeEnd.get() : nul.get();

  // Only these handles are inherited, so a program started by a concurrent
  // request never holds this one's pipe open.
  HANDLE inherit[2] = {nul.get(), out};
  DWORD inheritCount = out == nul.get() ? 1 : 2;
  InheritOnly inheritOnly = inheritCount == 1 ? InheritOnly{inherit[0]} : InheritOnly{inherit[0], inherit[1]};
  if (!inheritOnly.get()) return Failed(run, ::GetLastError());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = nul.get();
  si.lpAttributeList = inheritOnly.get();
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(path.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr, &si.StartupInfo, &pi))
    return Failed(run, ::GetLastError());
  unique_handle process(pi.hProcess), thread(pi.hThread);
  run.started = true;
  writeEnd.reset();  // the child holds the only write end now
  if (captureOutput) {
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(readEnd.get(), buf, sizeof buf, &got, nullptr) && got > 0) run.output.append(buf, got);
  }
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    run.started = false;
    run.error = ErrorText(::GetLastError());
    return run;
  }
  run.exitCode = code;
  return run;
}

}  // namespace win
