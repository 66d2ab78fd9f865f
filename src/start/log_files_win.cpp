#include <windows.h>

#include <cstdint>
#include <string_view>

#include "start/log_files.h"
#include "start/own_files_win.h"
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
    file_ = o.handle.release();
    if (!notes_.empty() && Append(notes_)) notes_.clear();
    return true;
  }
  void Close() override {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  std::uint64_t Size() override {
    LARGE_INTEGER size{};
    return file_ != INVALID_HANDLE_VALUE && ::GetFileSizeEx(file_, &size) ? static_cast<std::uint64_t>(size.QuadPart)
                                                                          : 0;
  }
  bool Append(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD wrote = 0;
      const DWORD n = bytes.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes.size());
      if (!::WriteFile(file_, bytes.data(), n, &wrote, nullptr) || wrote == 0) return false;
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
    text.append(" ").append(win::Utf8(path)).append(" ").append(RefusalText(refusal, o.facts));
    if (aside.empty()) text.append("; it could not be moved aside and is left unused");
    else text.append("; moved aside to ").append(win::Utf8(aside));
    notes_ += StampedLine(text);
    return true;
  }

  std::wstring Name(int generation) const {
    return folder_ + (generation == 0 ? L"\\pellomar.log" : L"\\pellomar." + std::to_wstring(generation) + L".log");
  }
  std::wstring folder_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::string notes_;  // refusals not yet in the log
};

}  // namespace

std::unique_ptr<LogFiles> FolderLogFiles(std::wstring folder) {
  return std::make_unique<WindowsLogFiles>(std::move(folder));
}

std::string StampedLine(std::string_view text) {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return LogLineText(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, text);
}

}  // namespace start
