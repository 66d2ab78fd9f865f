#pragma once
// The temporary directory and the marker files in it. The operating-system
// facts come in as arguments and callbacks, so the rules are testable without
// Windows.
#include <functional>
#include <string>
#include <string_view>

namespace base {

// The directory GetTempPathW reports, without its one trailing backslash
// unless it is a drive root such as "C:\".
std::string TrimTempDir(std::string reported);

// Whether a build honours the marker files (support staff switch single checks
// off with them) or ignores them (a production build, where a candidate could
// create them too).
enum class Markers { Honoured, Ignored };

// Whether the whole file at a path could be read (an empty file counts).
using WholeFileReadable = std::function<bool(const std::string& path)>;

// The path of a marker: temporary directory, "/", name.
std::string MarkerPath(std::string_view tempDir, std::string_view name);
// A marker counts as present when the whole file can be read; missing,
// unreadable or a directory is absent.
bool MarkerPresent(std::string_view tempDir, std::string_view name, const WholeFileReadable& readable);

}  // namespace base
