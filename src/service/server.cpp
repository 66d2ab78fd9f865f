#include "service/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory_resource>
#include <thread>

#include "service/logger.h"
#include "service/mode.h"
#include "base/output.h"
#include "base/uri.h"
#include "service/recovery.h"
#include "service/request_parser.h"
#include "service/target.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string EndpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  std::string host = addr.to_string();
  if (addr.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

std::error_code ToStd(const boost::system::error_code& ec) {
  return std::error_code(ec.value(), std::system_category());
}

// Every fault of a connection that its request log entry does not show
// (a read or write that failed, a connection that could not be described or
// served) ends up here: one log line, "http: WHAT: WHY", as in
// "http: write tcp 127.0.0.1:50360->127.0.0.1:50412: Broken pipe".
void Fail(std::string_view what, std::string_view why) {
  base::LogLine("http: " + std::string(what) + ": " + std::string(why));
}

// What a client may still send after a refusal is read and dropped up to this
// many bytes, so closing does not reset the connection before the client has
// read the answer.
constexpr std::size_t kLingerBytes = 1u << 20;

// A connection reads up to this many bytes at a time.
constexpr std::size_t kReadBytes = 16u << 10;

// Where a connection's read buffer lives: its first block of kReadBytes in
// the connection itself, on the connection thread's stack, which goes back
// to the system with the thread; only a head that outgrows it takes the heap.
// Taken from the shared heap, the buffers of 500 connections at once (8 MiB)
// stayed committed to the process after the connections closed: the heap
// keeps what it has grown to (bench/README.md, memory after a peak).
class FirstBlock : public std::pmr::memory_resource {
 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (!used_ && bytes <= sizeof block_ && alignment <= alignof(std::max_align_t)) {
      used_ = true;
      return block_;
    }
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    if (p == block_) {
      used_ = false;
      return;
    }
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  alignas(std::max_align_t) std::byte block_[kReadBytes];
  bool used_ = false;
};

// One connection's life, step by step: read a request's head, screen it,
// read (or drop) its body, dispatch it, write the answer, log it; and again,
// until the peer closes, a request is refused or an answer cannot be
// written. Then close.
class Connection {
 public:
  Connection(const Server& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), buffer_(&firstBlock_) {
    // Reads take what the buffer has room for: without room a body would
    // arrive 512 bytes per system call.
    buffer_.reserve(kReadBytes);
  }

  void Serve() {
    boost::system::error_code ec;
    tcp::endpoint local = socket_.local_endpoint(ec);
    tcp::endpoint remote;
    if (!ec) remote = socket_.remote_endpoint(ec);
    if (ec) return Fail("connection", ec.message());
    DescribePeers(local, remote);
    while (ServeOne()) {
    }
    Close();
  }

 private:
  // One request and its answer; false when the connection is to be closed.
  bool ServeOne() {
    Request req;
    RequestParser parser(req, kMaxHeadBytes, kMaxBodyBytes);
    boost::system::error_code ec;
    http::read_header(socket_, buffer_, parser, ec);
    if (ec) return Unreadable(ec);
    Describe(req);
    auto target = ReadTarget(req.target);
    if (!target) return RefuseAndClose(400, "Bad Request");
    req.authority = std::move(target->authority);
    req.path = std::move(target->path);
    req.rawQuery = std::move(target->rawQuery);

    ScreenResult screen = ScreenRequest(req, server_.Guard());
    if (screen.verdict == Screening::BadRequest) return RefuseAndClose(400, "Bad Request");
    if (screen.verdict == Screening::Forbidden) {
      // Nothing of a refused request's body is read.
      WriteAnswer(req, server_.Refuse(req, screen.reason), false);
      return LingerAndClose();
    }

    if (!parser.is_done()) {
      parser.KeepBody(server_.Routes().KeepsBody(req.method, req.path));
      if (req.IsHttp11() && beast::iequals(req.HeaderValue("Expect").value_or(""), "100-continue")) {
        static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(socket_, asio::buffer(cont), ec);
        if (ec) return Fault(ec, "write");
      }
      http::read(socket_, buffer_, parser, ec);
      if (ec) return Unreadable(ec);
    }
    bool keepAlive = parser.keep_alive();
    return WriteAnswer(req, server_.Dispatch(req), keepAlive) && keepAlive;
  }

  // Writes the answer once and logs the request once; false when the write
  // failed.
  bool WriteAnswer(const Request& req, Exchange exchange, bool keepAlive) {
    const service::Answer& answer = *exchange.ctx.Made();
    http::response<http::string_body> res{static_cast<http::status>(answer.status),
                                          req.versionMajor * 10 + req.versionMinor};
    for (const auto& h : answer.headers) res.set(h.name, h.value);
    res.body() = answer.body;
    res.keep_alive(keepAlive);
    res.content_length(answer.body.size());
    boost::system::error_code ec;
    http::serializer<false, http::string_body> sr{res};
    if (req.method == "HEAD") http::write_header(socket_, sr, ec);
    else http::write(socket_, sr, ec);
    if (ec) Fault(ec, "write", &exchange);
    server_.Log(exchange);
    return !ec;
  }

  // A fault of this connection: a failed write of an answer the handler or
  // the recovery made is the request's own failure, settled in its log entry
  // as the recovery settles it; any other goes to Fail. Always false: the
  // connection ends.
  bool Fault(const boost::system::error_code& ec, std::string_view op, Exchange* exchange = nullptr) {
    std::string what = std::string(op) + " tcp " + localEndpoint_ + "->" + remoteEndpoint_;
    if (exchange && exchange->madeInChain)
      SettleWriteFailure(exchange->ctx, what + ": " + ec.message(), IsClientGoneError(ToStd(ec)));
    else
      Fail(what, ec.message());
    return false;
  }

  // The peer's and our own address, as the request log and error texts show
  // them; worked out once per connection.
  void DescribePeers(const tcp::endpoint& local, const tcp::endpoint& remote) {
    auto addr = remote.address();
    bool mapped = addr.is_v6() && addr.to_v6().is_v4_mapped();
    remoteAddr_ = mapped ? asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string() : addr.to_string();
    remoteIsV4_ = addr.is_v4() || mapped;
    localEndpoint_ = EndpointText(local);
    remoteEndpoint_ = EndpointText(remote);
  }

  void Describe(Request& req) const {
    req.remoteAddr = remoteAddr_;
    req.remoteIsV4 = remoteIsV4_;
    req.localEndpoint = localEndpoint_;
    req.remoteEndpoint = remoteEndpoint_;
  }

  // A request that could not be read: an over-long head (431), a body over
  // the limit (413) or no valid HTTP (400) is answered; a peer that closed
  // between requests ends the connection; any other read error is a fault.
  bool Unreadable(const boost::system::error_code& ec) {
    if (ec == http::error::header_limit) return RefuseAndClose(431, "Request Header Fields Too Large");
    if (ec == http::error::body_limit) return RefuseAndClose(413, "Content Too Large");
    if (ec == http::error::end_of_stream) return false;
    if (ec.category() == make_error_code(http::error::end_of_stream).category() && ec != http::error::partial_message)
      return RefuseAndClose(400, "Bad Request");
    return Fault(ec, "read");
  }

  // Answers a request the server refuses itself, unlogged, and closes.
  bool RefuseAndClose(int status, const char* text) {
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + text +
                        "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                        std::to_string(status) + " " + text;
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(reply), ec);
    if (ec) return Fault(ec, "write");
    return LingerAndClose();
  }

  // Closes after a refusal: the sending side is shut, then what the client
  // still sends is dropped, up to a bound, until it closes too (how that read
  // ends is no fault: it only waits for the client).
  bool LingerAndClose() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, kReadBytes> sink;
    for (std::size_t dropped = 0; !ec && dropped < kLingerBytes;) dropped += socket_.read_some(asio::buffer(sink), ec);
    return false;
  }

  // The connection ends either way; a peer that has gone already makes
  // shutdown fail, which is no fault.
  void Close() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
  }

  const Server& server_;
  tcp::socket socket_;
  std::string remoteAddr_, localEndpoint_, remoteEndpoint_;
  bool remoteIsV4_ = false;
  FirstBlock firstBlock_;  // before buffer_, which uses it
  beast::basic_flat_buffer<std::pmr::polymorphic_allocator<char>> buffer_;
};

}  // namespace

bool IsTemporaryAcceptError(const std::error_code& ec) {
#ifdef _WIN32
  switch (ec.value()) {
    case WSAEMFILE: case WSAENOBUFS: case WSAECONNRESET: case WSAECONNABORTED: case WSAEWOULDBLOCK:
    case WSAETIMEDOUT: case WSAEINTR:
      return true;
  }
  return false;
#else
  switch (ec.value()) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNRESET: case ECONNABORTED: case EAGAIN:
    case ETIMEDOUT: case EINTR: case EPROTO:
      return true;
  }
  return false;
#endif
}

bool IsClientGoneError(const std::error_code& ec) {
#ifdef _WIN32
  switch (ec.value()) {
    case WSAECONNRESET: case WSAECONNABORTED: case WSAESHUTDOWN: case ERROR_BROKEN_PIPE: case ERROR_NO_DATA:
    case ERROR_NETNAME_DELETED: case ERROR_CONNECTION_ABORTED:
      return true;
  }
  return false;
#else
  return ec.value() == EPIPE || ec.value() == ECONNRESET || ec.value() == ECONNABORTED;
#endif
}

bool SplitListenAddress(const std::string& address, std::string& host, std::string& port) {
  auto split = base::SplitHostPort(address);
  if (!split || !split->hasPort) return false;
  std::string_view name = split->host;
  if (name.starts_with('[')) {
    name = name.substr(1, name.size() - 2);
  } else if (name.find(':') != std::string_view::npos) {
    return false;
  }
  // Digits only (no sign, no blank), 0 to 65535; an empty port, like 0, is any free port.
  unsigned long value = 0;
  for (char c : split->port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  host = name;
  port = split->port;
  return true;
}

Server::Server(const Router& router, GuardSettings guard)
    : router_(router), guard_(std::move(guard)), colour_(ColourOutputWanted()) {
  if (CurrentMode() == Mode::Debug) base::Write(base::Stream::Out, DebugWarnings());
}

void Server::Log(const Exchange& exchange) const {
  if (!exchange.logged) return;
  const Context& ctx = exchange.ctx;
  const Request& req = ctx.Req();
  LogEntry entry{LogDateTime(), ctx.Status(), std::chrono::steady_clock::now() - exchange.start, ClientAddress(req),
                 req.method, req.path, req.rawQuery, ctx.Errors()};
  base::Write(base::Stream::Out, FormatLogEntry(entry, colour_));
}

Exchange Server::Refuse(const Request& req, const std::string& reason) const {
  Exchange exchange(req);
  Context& ctx = exchange.ctx;
  exchange.logged = true;
  ctx.SetStatus(403);
  ctx.Errors().push_back(reason);
  ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
  ctx.Reply("403 Forbidden");
  return exchange;
}

Exchange Server::Dispatch(const Request& req) const { return service::Dispatch(router_, req); }

Exchange Dispatch(const Router& router, const Request& req) {
  Exchange exchange(req);
  Context& ctx = exchange.ctx;
  if (const Handler* handler = router.Find(req.method, req.path)) {
    exchange.logged = true;
    RunWithRecovery(ctx, [&] { (*handler)(ctx); });
    exchange.madeInChain = ctx.Made().has_value();
    ctx.Reply("");  // the empty answer of a handler that made none
    return exchange;
  }
  if (router.HasMethod(req.method) && req.path != "/") {
    std::string other = req.path.back() == '/' ? req.path.substr(0, req.path.size() - 1) : req.path + "/";
    if (router.Find(req.method, other)) {
      std::string location = other;
      if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
      ctx.SetHeader("Location", location);
      if (req.method == "GET") {
        ctx.SetStatus(301);
        ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
        ctx.Reply("<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n");
      } else {
        ctx.SetStatus(307);
        ctx.Reply("");
      }
      return exchange;
    }
  }
  exchange.logged = true;
  ctx.SetStatus(404);
  ctx.SetHeader("Content-Type", "text/plain");
  ctx.Reply("404 page not found");
  return exchange;
}

std::error_code Server::ListenAndServe(const std::string& address, const std::function<void()>& listening) {
  // Lives as long as the process: connection threads keep using it.
  static asio::io_context& io = *new asio::io_context;
  std::string host, port;
  if (!SplitListenAddress(address, host, port)) return std::make_error_code(std::errc::invalid_argument);
  boost::system::error_code ec;
  tcp::resolver resolver(io);
  auto results = host.empty() ? resolver.resolve(tcp::v4(), "", port, tcp::resolver::passive, ec)
                              : resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  if (ec) return ToStd(ec);
  if (results.empty()) return std::make_error_code(std::errc::address_not_available);
  // A name listens on its first IPv4 address, else its first address: Windows
  // gives ::1 first for localhost, and clients of 127.0.0.1 would be refused.
  tcp::endpoint endpoint = results.begin()->endpoint();
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) {
      endpoint = entry.endpoint();
      break;
    }
  }
  tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return ToStd(ec);
#ifdef _WIN32
  // No other socket may bind the same address while this one listens.
  BOOL exclusive = TRUE;
  ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
#endif
  acceptor.bind(endpoint, ec);
  if (ec) return ToStd(ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ToStd(ec);
  if (listening) listening();

  std::chrono::milliseconds delay{0};
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) {
      if (!IsTemporaryAcceptError(ToStd(ec))) return ToStd(ec);
      delay = delay.count() == 0 ? std::chrono::milliseconds(5) : delay * 2;
      if (delay > std::chrono::seconds(1)) delay = std::chrono::seconds(1);
      base::LogLine("http: Accept error: accept tcp " + address + ": " + ec.message() + "; retrying in " +
              FormatDuration(delay));
      std::this_thread::sleep_for(delay);
      continue;
    }
    delay = std::chrono::milliseconds(0);
    try {
      std::thread([this, s = std::move(socket)]() mutable {
        // Whatever goes wrong on one connection ends that connection only.
        try {
          Connection(*this, std::move(s)).Serve();
        } catch (const std::exception& e) {
          Fail("connection", e.what());
        } catch (...) {
          Fail("connection", "unknown exception");
        }
      }).detach();
    } catch (const std::system_error& e) {
      // The connection is closed with its socket, and serving goes on.
      Fail("connection thread", e.what());
    }
  }
}

}  // namespace service
