#pragma once
// The command line: -l ADDRESS, and --diagnose [BASE_URL] for support staff.
#include <string>
#include <vector>

namespace service {

inline constexpr const char* kDefaultListen = "127.0.0.1:50360";

struct CommandLine {
  std::string listen = kDefaultListen;
  bool help = false;      // usage requested: print Usage() and exit 0
  bool diagnose = false;  // print what each check sees and exit 0, without serving
  std::string diagnoseUrl;  // the exam server the diagnosis fetches from; empty: the build's default
  std::string error;      // not empty: print it and Usage(), exit 2
};

// Accepts -l ADDRESS, -l=ADDRESS, --l ADDRESS, --l=ADDRESS; -h, -help, --help;
// --diagnose (or -diagnose), then optionally the base URL as the next argument
// or after "=".
// Parsing stops at "--" or at the first argument that is not an option.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
std::string Usage(const std::string& program);

}  // namespace service
