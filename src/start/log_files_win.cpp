#include <windows.h>

#include <cstdint>
#include <string_view>

#include "start/log_files.h"

namespace start {

namespace {

class WindowsLogFiles final : public LogFiles {
 public:
  explicit WindowsLogFiles(std::wstring folder) : folder_(std::move(folder)) {}
  ~WindowsLogFiles() override { Close(); }

  bool Open() override {
    Close();
    // Others may read, append (a second writer), rename and delete it.
    file_ = ::CreateFileW(Name(0).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_ != INVALID_HANDLE_VALUE;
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
  void Remove(int generation) override { ::DeleteFileW(Name(generation).c_str()); }
  bool Rename(int from, int to) override {
    return ::MoveFileExW(Name(from).c_str(), Name(to).c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  }

 private:
  std::wstring Name(int generation) const {
    return folder_ + (generation == 0 ? L"\\pellomar.log" : L"\\pellomar." + std::to_wstring(generation) + L".log");
  }
  std::wstring folder_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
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
