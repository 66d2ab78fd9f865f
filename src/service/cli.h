#pragma once
// The command line: one option, -l ADDRESS.
#include <string>
#include <vector>

namespace service {

inline constexpr const char* kDefaultListen = "127.0.0.1:50360";

struct CommandLine {
  std::string listen = kDefaultListen;
  bool help = false;      // usage requested: print Usage() and exit 0
  std::string error;      // not empty: print it and Usage(), exit 2
};

// Accepts -l ADDRESS, -l=ADDRESS, --l ADDRESS, --l=ADDRESS; -h, -help, --help.
// Parsing stops at "--" or at the first argument that is not an option.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
std::string Usage(const std::string& program);

}  // namespace service
