#pragma once
// The request log entry and its pieces.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "service/context.h"

namespace service {

// "0s", "850ns", "1.5µs", "1.5ms", "1.5s", "1m15s", "1h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d);
// The client address of the log entry: the peer address, or for an IPv4 peer
// the first item of X-Forwarded-For (or X-Real-IP) when every item is an IP address.
std::string ClientAddress(const Request& request);

struct LogEntry {
  std::string dateTime;  // "YYYY/MM/DD - HH:MM:SS"
  int status = 200;
  std::chrono::nanoseconds latency{};
  std::string clientAddress;
  std::string method;
  std::string path;
  std::string rawQuery;
  std::vector<std::string> errors;
};

// One request log entry, line break and private errors included.
std::string FormatLogEntry(const LogEntry& entry, bool colour);

// "YYYY/MM/DD - HH:MM:SS" in local time.
std::string LogDateTime();

// Whether standard output is a console (or a Cygwin/MSYS terminal pipe) and
// TERM is not "dumb". Decided once, when the logger is created.
bool ColourOutputWanted();

}  // namespace service
