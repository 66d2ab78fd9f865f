// The rotating log's files in a folder, and another program's output read
// into a log from a pipe.
#include <windows.h>

#include <cstdint>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "start/log_files.h"
#include "start/log_files_win.h"
#include "start/own_files_win.h"
#include "winbase/handles.h"
#include "winbase/text.h"

namespace start {

namespace {

// Every generation is opened without following a reparse point and used only
// when it is a plain file with one name (start/own_files.h); one that is not
// is moved aside, never written, replaced or deleted, and the next line of
// the log says so.
class WindowsLogFiles final : public LogFiles {
 public:
  explicit WindowsLogFiles(std::wstring folder) : folder_(std::move(folder)) {}
  ~WindowsLogFiles() override { Close(); }

  bool Open() override {
    Close();
    // Others may read, append (a second writer), rename and delete it.
    OwnObject o = OpenOwn(Name(0), FILE_APPEND_DATA, kShareAll, OPEN_ALWAYS);
    if (o && Refuse(o, Name(0))) o = OpenOwn(Name(0), FILE_APPEND_DATA, kShareAll, CREATE_NEW);
    if (!o || JudgeFile(o.facts) != Refusal::None) return false;
    file_ = std::move(o.handle);
    if (!notes_.empty() && Append(notes_)) notes_.clear();
    return true;
  }
  void Close() override { file_.reset(); }
  std::uint64_t Size() override {
    LARGE_INTEGER size{};
    return file_ && ::GetFileSizeEx(file_.get(), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  }
  bool Append(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD wrote = 0;
      const DWORD n = bytes.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes.size());
      if (!::WriteFile(file_.get(), bytes.data(), n, &wrote, nullptr) || wrote == 0) return false;
      bytes.remove_prefix(wrote);
    }
    return true;
  }
  void Remove(int generation) override {
    OwnObject o = OpenOwn(Name(generation), DELETE, kShareAll, OPEN_EXISTING);
    if (o && !Refuse(o, Name(generation))) DeleteOwn(o.handle.get());
  }
  bool Rename(int from, int to) override {
    OwnObject source = OpenOwn(Name(from), DELETE, kShareAll, OPEN_EXISTING);
    if (!source || Refuse(source, Name(from))) return false;
    if (OwnObject target = OpenOwn(Name(to), 0, kShareAll, OPEN_EXISTING); target) Refuse(target, Name(to));
    return RenameOwn(source.handle.get(), Name(to), true);
  }

 private:
  static constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

  // True when the object fails the rule: its handle is closed, it is moved
  // aside, and a note waits for the log.
  bool Refuse(OwnObject& o, const std::wstring& path) {
    const Refusal refusal = JudgeFile(o.facts);
    if (refusal == Refusal::None) return false;
    o.handle.reset();
    const std::wstring aside = SetAside(path);
    std::string text(kFileRefusedLine);
    text.append(" ").append(winbase::Utf8(path)).append(" ").append(RefusalText(refusal, o.facts));
    if (aside.empty()) text.append("; it could not be moved aside and is left unused");
    else text.append("; moved aside to ").append(winbase::Utf8(aside));
    notes_ += StampedLine(text);
    return true;
  }

  std::wstring Name(int generation) const {
    return folder_ + (generation == 0 ? L"\\pellomar.log" : L"\\pellomar." + std::to_wstring(generation) + L".log");
  }
  std::wstring folder_;
  winbase::unique_handle file_;
  std::string notes_;  // refusals not yet in the log
};

}  // namespace

std::unique_ptr<LogFiles> FolderLogFiles(std::wstring folder) {
  return std::make_unique<WindowsLogFiles>(std::move(folder));
}

struct PipeToLog::State {
  winbase::unique_handle pipe;
  std::atomic<bool> ended{false};
};

PipeToLog::PipeToLog(winbase::unique_handle pipe, Piece piece, std::function<void()> end)
    : state_(std::make_shared<State>()) {
  state_->pipe = std::move(pipe);
  try {
    std::thread([state = state_, piece = std::move(piece), end = std::move(end)] {
      std::vector<char> buf(1 << 16);
      DWORD got = 0;
      while (::ReadFile(state->pipe.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) && got > 0)
        piece(std::string_view(buf.data(), got));
      if (end) end();
      state->ended = true;
    }).detach();
  } catch (const std::system_error&) {
    state_.reset();
  }
}

PipeToLog::~PipeToLog() = default;

void PipeToLog::Settle() const {
  if (!state_) return;
  for (int i = 0; i < 40; ++i) {
    DWORD avail = 0;
    if (!::PeekNamedPipe(state_->pipe.get(), nullptr, 0, nullptr, &avail, nullptr) || avail == 0) break;
    ::Sleep(25);
  }
  ::Sleep(25);  // the reader's last piece on its way into the log
}

bool PipeToLog::WaitEnd(std::chrono::milliseconds bound) const {
  if (!state_) return true;
  for (auto waited = std::chrono::milliseconds(0); !state_->ended && waited < bound;
       waited += std::chrono::milliseconds(25))
    ::Sleep(25);
  return state_->ended;
}

std::string StampedLine(std::string_view text) {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return LogLineText(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, text);
}

}  // namespace start
