#pragma once
// The HTTP server: one thread per connection, HTTP/1.0 and 1.1, persistent
// connections, no time limits, the dispatch rules of the route table.
#include <string>
#include <system_error>

#include "service/router.h"

namespace service {

// Request line and headers together may take at most this many bytes.
inline constexpr std::size_t kMaxHeadBytes = (1u << 20) + 4096;

class Server {
 public:
  // Creating the server fixes the colour flag of the request logger and, in
  // debug mode, writes the start-up warnings.
  explicit Server(const Router& router);

  // Listens on "host:port" and serves. Returns only when listening fails or
  // accepting ends for good; the error is the caller's to ignore.
  std::error_code ListenAndServe(const std::string& address);

  // Runs one parsed request through dispatch (exposed for tests).
  void Dispatch(const Request& request, const AnswerWriter& writer) const;

 private:
  const Router& router_;
  bool colour_;
};

// "host:port" split; nullopt-like failure returns false.
bool SplitHostPort(const std::string& address, std::string& host, std::string& port);

// Whether an accept error is temporary (the server waits and tries again).
bool IsTemporaryAcceptError(const std::error_code& ec);
// Whether a write error means the client went away (reset, aborted, broken pipe).
bool IsClientGoneError(const std::error_code& ec);

}  // namespace service
