#include "exam/debug_mode.h"

#include "base/output.h"

namespace exam {

namespace {
constexpr std::uint32_t kERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t kERROR_PATH_NOT_FOUND = 3;
constexpr std::uint32_t kERROR_BAD_NETPATH = 53;
}  // namespace

bool DebugMode(System& system) {
  const std::string temp = system.TempDir();
  base::ConsoleLine(temp);
  const std::string tar = temp + "/zel.debug";
  const std::uint32_t code = system.QueryEntry(tar);
  if (code == kERROR_FILE_NOT_FOUND || code == kERROR_PATH_NOT_FOUND || code == kERROR_BAD_NETPATH) {
    base::ConsoleLine("not exist");
    return false;
  }
  // an entry of any kind, or a query that failed for another reason
  base::ConsoleLine("exist");
  return true;
}

}  // namespace exam
