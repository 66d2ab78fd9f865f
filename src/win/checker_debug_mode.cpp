// checker::DebugMode with the real file system: the temporary directory and
// one attribute query of the marker's path.
#include <windows.h>

#include "checker/debug_mode.h"
#include "win/common.h"

namespace checker {

namespace {
class WinDebugModeQuery final : public DebugModeQuery {
 public:
  std::string TempDir() override { return win::TempDir(); }
  std::uint32_t QueryEntry(const std::string& path) override {
    if (::GetFileAttributesW(win::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
    DWORD code = ::GetLastError();
    return code != 0 ? code : ERROR_GEN_FAILURE;  // a failure without a code is no not-found
  }
};
}  // namespace

bool DebugMode() {
  WinDebugModeQuery query;
  return DebugMode(query);
}

}  // namespace checker
