#pragma once
// Windows command lines built so that the program reads back exactly the
// arguments it was given: no argument can add another, a switch or a command.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// ERROR_INVALID_PARAMETER, the error of a command line that cannot be built.
inline constexpr std::uint32_t kErrorInvalidParameter = 87;

// One argument quoted so that the Windows command-line rules give it back unchanged.
std::string QuoteWindowsArgument(std::string_view arg);

// The whole command line: the program's path, then each argument, each
// quoted and separated by one blank. A command line ends at its first NUL,
// so an argument holding one would reach the program cut short: then no
// command line but kErrorInvalidParameter.
std::expected<std::string, std::uint32_t> BuildCommandLine(std::string_view programPath,
                                                           const std::vector<std::string>& args);

}  // namespace base
