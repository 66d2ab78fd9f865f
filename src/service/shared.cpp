/*
 * Works on strings alone and reaches the system only through the callbacks passed in; MarkerPath
 * adds its own separator, which suits a directory already shortened by TrimTempDir.
 */
#include "service/shared.h"

namespace service {

std::string TrimTempDir(std::string reported) {
  // "C:\" stays as it is; "C:\Users\x\Temp\" loses its one trailing backslash.
  bool driveRoot = reported.size() == 3 && reported[1] == ':' && reported[2] == '\\';
  // The empty test must come before back(), which is undefined on an empty string.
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

std::string SystemErrorText(std::uint32_t code, const MessageLookup& lookup) {
  std::optional<std::string> text = lookup(code, true);
  // Only nullopt leads here: an empty US English text counts as found and is returned.
  if (!text) text = lookup(code, false);
  if (!text) return "winapi error #" + std::to_string(code);
  while (!text->empty() && (text->back() == '\r' || text->back() == '\n')) text->pop_back();
  return *text;
}

}  // namespace service
