#pragma once
// Rules shared by the subsystems: the temporary directory, marker files and
// system error texts. The operating-system facts come in through callbacks,
// so these rules are testable without Windows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// The directory GetTempPathW reports, without its one trailing backslash
// unless it is a drive root such as "C:\".
std::string TrimTempDir(std::string reported);

// Whether the whole file at a path could be read (an empty file counts).
using WholeFileReadable = std::function<bool(const std::string& path)>;

// The path of a marker: temporary directory, "/", name.
std::string MarkerPath(std::string_view tempDir, std::string_view name);
// A marker counts as present when the whole file can be read; missing,
// unreadable or a directory is absent.
bool MarkerPresent(std::string_view tempDir, std::string_view name, const WholeFileReadable& readable);

// Looks up the system message of an error code in one language; nullopt when
// the system has none. usEnglish false means the system's default language.
using MessageLookup = std::function<std::optional<std::string>(std::uint32_t code, bool usEnglish)>;
// US English, else the default language, else "winapi error #" and the code;
// trailing CR and LF removed.
std::string SystemErrorText(std::uint32_t code, const MessageLookup& lookup);

}  // namespace service
