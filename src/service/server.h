#pragma once
// The HTTP server: one thread per connection, HTTP/1.0 and 1.1, persistent
// connections, no time limits, the dispatch rules of the route table.
#include <chrono>
#include <cstdint>
#include <functional>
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

// One request's outcome: the answer to write (ctx.Made()) and what the
// request log entry says.
struct Exchange {
  explicit Exchange(const Request& request) : ctx(request) {}

  Context ctx;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool logged = false;  // a redirect gets no request log entry
  // The handler or the failure recovery made the answer, so a failed write of
  // it is the request's own failure and is settled in its log entry. The
  // layer's own answers (the empty answer after the handler, 404, 403) are
  // made after the chain.
  bool madeInChain = false;
};

class Server {
 public:
  // Creating the server fixes the colour flag of the request logger and, in
  // debug mode, writes the start-up warnings.
  Server(const Router& router, GuardSettings guard);

  // Listens on "host:port" and serves; a host name listens on the first IPv4
  // address it resolves to, else on its first address. Returns only when
  // listening fails or accepting ends for good; the error is the caller's to
  // ignore. `listening` runs once the socket listens, before the first
  // accept: what must wait until this process holds the address.
  std::error_code ListenAndServe(const std::string& address, const std::function<void()>& listening = {});

  // Dispatch over this server's routes.
  Exchange Dispatch(const Request& request) const;
  // A request the guard refused: 403, logged with the reason as its private
  // error, no handler run.
  Exchange Refuse(const Request& request, const std::string& reason) const;
  // Writes the request log entry, unless the request was redirected.
  void Log(const Exchange& exchange) const;

  const Router& Routes() const { return router_; }
  const GuardSettings& Guard() const { return guard_; }

 private:
  const Router& router_;
  GuardSettings guard_;
  bool colour_;
};

// Runs one request through the route table: the route's handler under the
// failure recovery, a redirect, or 404. The answer is made, not yet written.
Exchange Dispatch(const Router& router, const Request& request);

// The listen address "host:port" or "[v6]:port" split into the host (without
// brackets) and the port (digits, at most 65535; empty or 0 for any free
// port); false when it is neither.
bool SplitListenAddress(const std::string& address, std::string& host, std::string& port);

// Whether an accept error is temporary (the server waits and tries again).
bool IsTemporaryAcceptError(const std::error_code& ec);
// Whether a write error means the client went away (reset, aborted, broken pipe).
bool IsClientGoneError(const std::error_code& ec);

}  // namespace service
