#pragma once
// The HTTP server: one thread per connection, HTTP/1.0 and 1.1, persistent
// connections, no time limits, the dispatch rules of the route table.
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "service/guard.h"
#include "service/router.h"

namespace service {

// Request line and headers together may take at most this many bytes.
inline constexpr std::size_t kMaxHeadBytes = (1u << 20) + 4096;
// A request body may take at most this many bytes (the usual form limit of
// HTTP servers); a longer one is refused with 413 and the connection closed.
inline constexpr std::uint64_t kMaxBodyBytes = 10u << 20;

class Server {
 public:
  // Creating the server fixes the colour flag of the request logger and, in
  // debug mode, writes the start-up warnings.
  Server(const Router& router, GuardSettings guard);

  // Listens on "host:port" and serves; a host name listens on the first IPv4
  // address it resolves to, else on its first address. Returns only when
  // listening fails or accepting ends for good; the error is the caller's to
  // ignore.
  std::error_code ListenAndServe(const std::string& address);

  // Runs one whole request through dispatch; returns how the answer's write
  // failed, if it did (the connection is then closed).
  std::optional<WriteFailure> Dispatch(const Request& request, const AnswerWriter& writer) const;
  // Answers a request the guard refused: 403, logged with the reason as its
  // private error, no handler run.
  std::optional<WriteFailure> Refuse(const Request& request, const std::string& reason,
                                     const AnswerWriter& writer) const;

  const Router& Routes() const { return router_; }
  const GuardSettings& Guard() const { return guard_; }

 private:
  // Runs the request logger and the failure recovery around a handler (none
  // for a not-found or refused request) and writes the request log entry.
  void RunChain(Context& ctx, const Handler* handler) const;

  const Router& router_;
  GuardSettings guard_;
  bool colour_;
};

// "host:port" split; nullopt-like failure returns false.
bool SplitHostPort(const std::string& address, std::string& host, std::string& port);

// Whether an accept error is temporary (the server waits and tries again).
bool IsTemporaryAcceptError(const std::error_code& ec);
// Whether a write error means the client went away (reset, aborted, broken pipe).
bool IsClientGoneError(const std::error_code& ec);

}  // namespace service
