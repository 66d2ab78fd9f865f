// The lock's state file (exam/lock_record.h) on disk.
#include <windows.h>

#include <memory>
#include <string>

#include "exam/lock_record.h"
#include "win/common.h"
#include "win/service.h"

namespace win {

namespace {

class FileStateStore final : public exam::StateStore {
 public:
  explicit FileStateStore(std::wstring path) : path_(std::move(path)) {}
  std::optional<std::string> Read() override {
    unique_handle f(::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return ::GetLastError() == ERROR_FILE_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    char buf[256];
    DWORD got = 0;
    if (!::ReadFile(f.get(), buf, sizeof buf, &got, nullptr)) return std::string();
    return std::string(buf, got);
  }
  bool Write(std::string_view text) override {
    unique_handle f(::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    DWORD wrote = 0;
    const bool ok = ::WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) &&
                    wrote == text.size();
    ::FlushFileBuffers(f.get());
    return ok;
  }
  void Remove() override { ::DeleteFileW(path_.c_str()); }

 private:
  std::wstring path_;
};

}  // namespace

std::unique_ptr<exam::StateStore> MakeStateStore(const std::wstring& folder) {
  return std::make_unique<FileStateStore>(folder + L"\\lock.state");
}

}  // namespace win
