// The lock's state file (exam/lock_record.h) on disk. It is opened without
// following a reparse point and read, written or deleted only when it is a
// plain file with one name (start/own_files.h); anything else at its name is
// moved aside, once, with a log line.
#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "base/output.h"
#include "exam/lock_record.h"
#include "start/own_files_win.h"
#include "win/state_file.h"
#include "winbase/text.h"

namespace win {

namespace {

class FileStateStore final : public exam::StateStore {
 public:
  explicit FileStateStore(std::wstring path) : path_(std::move(path)) {}
  std::optional<std::string> Read() override {
    start::OwnObject f = start::OpenOwn(path_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!f) return f.error == ERROR_FILE_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    if (Refuse(f)) return std::nullopt;  // moved aside: no state is left here
    // The record and its policy journal are a few hundred bytes; past 64 KiB
    // the file is no record of ours.
    std::string content;
    char buf[4096];
    DWORD got = 0;
    while (content.size() < kMostBytes && ::ReadFile(f.handle.get(), buf, sizeof buf, &got, nullptr) && got > 0)
      content.append(buf, got);
    return content;
  }
  bool Write(std::string_view text) override {
    // Opened (or made) first and judged before anything in it changes: a
    // replacing create would overwrite what a second name or a link leads to.
    start::OwnObject f = start::OpenOwn(path_, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    if (f && Refuse(f)) f = start::OpenOwn(path_, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    if (!f || start::JudgeFile(f.facts) != start::Refusal::None) return false;
    DWORD wrote = 0;
    const bool ok = ::SetEndOfFile(f.handle.get()) &&
                    ::WriteFile(f.handle.get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) &&
                    wrote == text.size();
    // The text is written either way; a failed flush only leaves it in the
    // system's cache a little longer, which a crash of this process survives.
    (void)::FlushFileBuffers(f.handle.get());
    return ok;
  }
  void Remove() override {
    start::OwnObject f = start::OpenOwn(path_, DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (f && !Refuse(f)) start::DeleteOwn(f.handle.get());
  }

 private:
  static constexpr std::size_t kMostBytes = 64u << 10;

  bool Refuse(start::OwnObject& f) {
    const start::Refusal refusal = start::JudgeFile(f.facts);
    if (refusal == start::Refusal::None) return false;
    f.handle.reset();
    const std::wstring aside = start::SetAside(path_);
    if (aside.empty() && std::exchange(stuckNoted_, true)) return true;  // said once
    base::LogLine(start::kFileRefusedLine, winbase::Utf8(path_), start::RefusalText(refusal, f.facts) + ";",
                  aside.empty() ? std::string("it could not be moved aside and is left unused")
                                : "moved aside to " + winbase::Utf8(aside));
    return true;
  }

  std::wstring path_;
  bool stuckNoted_ = false;
};

// No folder to keep the state in (the service's was refused and could not be
// moved aside): nothing is kept, nothing is found.
class NoStateStore final : public exam::StateStore {
 public:
  std::optional<std::string> Read() override { return std::nullopt; }
  bool Write(std::string_view) override { return false; }
  void Remove() override {}
};

}  // namespace

std::unique_ptr<exam::StateStore> MakeStateStore(const std::wstring& folder) {
  if (folder.empty()) return std::make_unique<NoStateStore>();
  return std::make_unique<FileStateStore>(folder + L"\\lock.state");
}

}  // namespace win
