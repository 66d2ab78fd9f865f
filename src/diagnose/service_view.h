#pragma once
// pellomar.exe --diagnose with the Windows service installed: the verdicts
// that count are the service's (LocalSystem, its session, the machine's
// WinHTTP proxy), not those of the account that runs the diagnosis. The
// console asks the running service with an administrator's service control;
// the service writes its diagnosis into its log between two marker lines,
// and the console prints that block. Where the service cannot be asked (no
// service: a launcher site; not running; the caller no administrator), the
// console diagnoses in its own account, and says whose view that is.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/switches.h"

namespace diagnose {

// The two log lines around the service's diagnosis (each after the log
// line's date and time), and the registry value that passes an
// administrator's base URL to it: HKLM\Software\Pellomar\DiagnoseUrl
// (REG_SZ), which only administrators can write.
inline constexpr std::string_view kServiceBegin = "service diagnosis begins (service control 129)";
inline constexpr std::string_view kServiceEnd = "service diagnosis ends";
inline constexpr std::string_view kUrlValue = "DiagnoseUrl";

// The base URL kUrlValue holds: a REG_SZ's text; empty for any other type.
std::string UrlFrom(const std::optional<base::MachineValue>& value);

// The block the service writes into its log as one piece: the begin line,
// the report, the end line; `dateTime` is the log lines' "YYYY/MM/DD HH:MM:SS".
std::string ServiceBlock(std::string_view report, std::string_view dateTime);
// The report of the first whole block in `log` at or after byte `from`;
// nothing while no begin line there has its end line yet.
std::optional<std::string> FindServiceBlock(std::string_view log, std::size_t from);

// What the console reaches of the service (win/diagnose_link.cpp). Every
// operation returns the system's raw outcome.
class ServiceLink {
 public:
  virtual ~ServiceLink() = default;
  enum class State { Running, NotInstalled, NotRunning, Unknown };
  struct Status {
    State state = State::Unknown;
    std::string text;  // the error of the query, or the state's name
  };
  virtual Status Query() = 0;
  // Outcomes of a write or of the control: done, refused for lack of rights
  // (ERROR_ACCESS_DENIED), or another failure with its text.
  struct Outcome {
    enum Kind { Done, Denied, Failed } kind = Done;
    std::string text;
  };
  // Writes kUrlValue (an empty url deletes it; a missing value is no error).
  virtual Outcome SetUrl(std::string_view url) = 0;
  virtual Outcome SendControl() = 0;
  // The service's log as it is now; nothing when it cannot be read (a
  // missing log is an empty one).
  virtual std::optional<std::string> ReadLog(std::string& error) = 0;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::milliseconds ms) = 0;
};

// The first console line of the output, and the service's report when it
// gave one; without one the caller runs the diagnosis itself.
struct ServiceAnswer {
  std::string heading;
  std::optional<std::string> report;
};
// Asks the running service for its diagnosis of `url` (empty: its default
// exam server) and waits at most `bound` for its block in the log.
ServiceAnswer AskService(ServiceLink& link, std::string_view url, std::chrono::milliseconds bound);

}  // namespace diagnose
