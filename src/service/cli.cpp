/*
 * Reads the arguments from left to right into a CommandLine and builds the help text. A bad option
 * ends the pass with `error` set, and the options read before it stay filled in.
 */
#include "service/cli.h"

namespace service {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    // A lone "-" or a word without a dash ends parsing without an error; what follows it is
    // ignored.
    if (a.size() < 2 || a[0] != '-') break;
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::string value;
    bool hasValue = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      cl.help = true;
      return cl;
    }
    if (name == "diagnose") {
      cl.diagnose = true;
      // In "--diagnose -l :80" the URL stays empty and -l is parsed next.
      if (hasValue) cl.diagnoseUrl = value;
      else if (i + 1 < args.size() && !args[i + 1].starts_with("-")) cl.diagnoseUrl = args[++i];
      continue;
    }
    if (name != "l") {
      cl.error = "unknown option: " + a;
      return cl;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        cl.error = "option -l needs a value: the listen address host:port";
        return cl;
      }
      // Taken as it stands, even when it starts with "-".
      value = args[++i];
    }
    cl.listen = value;
  }
  return cl;
}

std::string Usage(const std::string& program) {
  return "Usage: " + program + " [-l host:port]\n"
         "  -l string\n"
         "    \tlisten address (default \"" + std::string(kDefaultListen) + "\")\n"
         "  --diagnose [BASE_URL]\n"
         "    \tprint what each check sees on this desktop and exit, changing nothing\n";
}

}  // namespace service
