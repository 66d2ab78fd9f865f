#include "base/temp_dir.h"

namespace base {

std::string TrimTempDir(std::string reported) {
  // "C:\" stays as it is; "C:\Users\x\Temp\" loses its one trailing backslash.
  bool driveRoot = reported.size() == 3 && reported[1] == ':' && reported[2] == '\\';
  if (!driveRoot && !reported.empty() && reported.back() == '\\') reported.pop_back();
  return reported;
}

std::string MarkerPath(std::string_view tempDir, std::string_view name) {
  std::string path(tempDir);
  path += '/';
  path += name;
  return path;
}

bool MarkerPresent(std::string_view tempDir, std::string_view name, const WholeFileReadable& readable) {
  return readable(MarkerPath(tempDir, name));
}

}  // namespace base
