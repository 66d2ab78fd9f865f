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
#include <thread>

#include "service/form.h"
#include "service/logger.h"
#include "service/mode.h"
#include "base/output.h"
#include "service/recovery.h"
#include "service/request_parser.h"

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

// Writes a whole answer; returns the failure when the connection fails.
std::optional<WriteFailure> WriteAnswer(tcp::socket& socket, const Request& req, bool keepAlive,
                                        const Answer& answer) {
  http::response<http::string_body> res{static_cast<http::status>(answer.status),
                                        req.versionMajor * 10 + req.versionMinor};
  for (const auto& h : answer.headers) res.set(h.name, h.value);
  res.body() = answer.body;
  res.keep_alive(keepAlive);
  res.content_length(answer.body.size());
  boost::system::error_code ec;
  http::serializer<false, http::string_body> sr{res};
  if (req.method == "HEAD") http::write_header(socket, sr, ec);
  else http::write(socket, sr, ec);
  if (!ec) return std::nullopt;
  return WriteFailure{"write tcp " + req.localEndpoint + "->" + req.remoteEndpoint + ": " + ec.message(),
                      IsClientGoneError(ToStd(ec))};
}

// What a client may still send after a refusal is read and dropped up to this
// many bytes, so closing does not reset the connection before the client has
// read the answer.
constexpr std::size_t kLingerBytes = 1u << 20;

// A connection reads up to this many bytes at a time.
constexpr std::size_t kReadBytes = 16u << 10;

// Fills the request's path and query from the request target; false when the
// target cannot be read.
bool ReadTarget(std::string_view target, Request& req) {
  std::string_view rest = target;
  if (rest == "*") {
    req.path = "*";
    return true;
  }
  for (std::string_view scheme : {"http://", "https://"}) {
    if (rest.size() > scheme.size() && rest.substr(0, scheme.size()) == scheme) {
      rest.remove_prefix(scheme.size());
      size_t slash = rest.find_first_of("/?");
      rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
      break;
    }
  }
  if (rest.empty() || (rest.front() != '/' && rest.front() != '?')) return false;
  size_t q = rest.find('?');
  std::string_view rawPath = rest.substr(0, q);
  req.rawQuery = q == std::string_view::npos ? "" : std::string(rest.substr(q + 1));
  auto path = PathUnescape(rawPath);
  if (!path) return false;
  req.path = path->empty() ? "/" : *path;
  return true;
}

// One connection's life: read a request, screen it, read (or drop) its body,
// dispatch it, and again, until the peer closes, a request is refused or an
// answer cannot be written; then close.
class Connection {
 public:
  Connection(const Server& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {
    // Reads take what the buffer has room for: without room a body would
    // arrive 512 bytes per system call.
    buffer_.reserve(kReadBytes);
  }

  void Serve() {
    boost::system::error_code ec;
    tcp::endpoint local = socket_.local_endpoint(ec);
    tcp::endpoint remote;
    if (!ec) remote = socket_.remote_endpoint(ec);
    if (ec) return;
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
    if (ec) return RefuseUnreadable(ec);
    Describe(req);
    if (!ReadTarget(req.target, req)) return RefuseAndClose(400, "Bad Request");
    ScreenResult screen = ScreenRequest(req, server_.Guard());
    if (screen.verdict == Screening::BadRequest) return RefuseAndClose(400, "Bad Request");
    if (screen.verdict == Screening::Forbidden) {
      // Nothing of a refused request's body is read.
      server_.Refuse(req, screen.reason, Writer(req, false));
      return LingerAndClose();
    }
    if (!parser.is_done()) {
      parser.KeepBody(server_.Routes().KeepsBody(req.method, req.path));
      if (req.IsHttp11() && beast::iequals(req.HeaderValue("Expect").value_or(""), "100-continue")) {
        static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(socket_, asio::buffer(cont), ec);
      }
      if (!ec) http::read(socket_, buffer_, parser, ec);
      if (ec) return RefuseUnreadable(ec);
    }
    bool keepAlive = parser.keep_alive();
    bool failed = server_.Dispatch(req, Writer(req, keepAlive)).has_value();
    return keepAlive && !failed;
  }

  AnswerWriter Writer(const Request& req, bool keepAlive) {
    keepAlive_ = keepAlive;  // kept here: two captured pointers fit the writer without an allocation
    return [this, &req](const Answer& answer) { return WriteAnswer(socket_, req, keepAlive_, answer); };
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
  // the limit (413) or no valid HTTP (400) is answered; a closed or failed
  // connection or a cut-off message just ends the connection.
  bool RefuseUnreadable(const boost::system::error_code& ec) {
    if (ec == http::error::header_limit) return RefuseAndClose(431, "Request Header Fields Too Large");
    if (ec == http::error::body_limit) return RefuseAndClose(413, "Content Too Large");
    if (ec.category() == make_error_code(http::error::end_of_stream).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return RefuseAndClose(400, "Bad Request");
    return false;
  }

  // Answers a request the server refuses itself, unlogged, and closes.
  bool RefuseAndClose(int status, const char* text) {
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + text +
                        "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                        std::to_string(status) + " " + text;
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(reply), ec);
    return LingerAndClose();
  }

  // Closes after a refusal: the sending side is shut, then what the client
  // still sends is dropped, up to a bound, until it closes too.
  bool LingerAndClose() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, kReadBytes> sink;
    for (std::size_t dropped = 0; !ec && dropped < kLingerBytes;) dropped += socket_.read_some(asio::buffer(sink), ec);
    Close();
    return false;
  }

  void Close() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
  }

  const Server& server_;
  tcp::socket socket_;
  std::string remoteAddr_, localEndpoint_, remoteEndpoint_;
  bool remoteIsV4_ = false;
  bool keepAlive_ = false;
  beast::flat_buffer buffer_;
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

bool SplitHostPort(const std::string& address, std::string& host, std::string& port) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;
  }
  // Digits only (no sign, no blank), 0 to 65535; an empty port, like 0, is any free port.
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

Server::Server(const Router& router, GuardSettings guard)
    : router_(router), guard_(std::move(guard)), colour_(ColourOutputWanted()) {
  if (CurrentMode() == Mode::Debug) base::Write(base::Stream::Out, DebugWarnings());
}

void Server::RunChain(Context& ctx, const Handler* handler) const {
  const Request& req = ctx.Req();
  auto start = std::chrono::steady_clock::now();
  RunWithRecovery(ctx, [&] {
    if (handler) (*handler)(ctx);
  });
  LogEntry entry{LogDateTime(), ctx.Status(), std::chrono::steady_clock::now() - start, ClientAddress(req),
                 req.method, req.path, req.rawQuery, ctx.Errors()};
  base::Write(base::Stream::Out, FormatLogEntry(entry, colour_));
}

std::optional<WriteFailure> Server::Refuse(const Request& req, const std::string& reason,
                                           const AnswerWriter& writer) const {
  Context ctx(req, writer);
  ctx.SetStatus(403);
  ctx.Errors().push_back(reason);
  RunChain(ctx, nullptr);
  ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
  ctx.Send("403 Forbidden");
  return ctx.WriteFailed();
}

std::optional<WriteFailure> Server::Dispatch(const Request& req, const AnswerWriter& writer) const {
  Context ctx(req, writer);
  if (const Handler* handler = router_.Find(req.method, req.path)) {
    RunChain(ctx, handler);
    if (!ctx.Written()) ctx.Send("");
    return ctx.WriteFailed();
  }
  if (router_.HasMethod(req.method) && req.path != "/") {
    std::string other = req.path.back() == '/' ? req.path.substr(0, req.path.size() - 1) : req.path + "/";
    if (router_.Find(req.method, other)) {
      std::string location = other;
      if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
      ctx.SetHeader("Location", location);
      if (req.method == "GET") {
        ctx.SetStatus(301);
        ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
        ctx.Send("<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n");
      } else {
        ctx.SetStatus(307);
        ctx.Send("");
      }
      return ctx.WriteFailed();
    }
  }
  ctx.SetStatus(404);
  RunChain(ctx, nullptr);
  if (!ctx.Written()) {
    if (ctx.Status() == 404) {
      ctx.SetHeader("Content-Type", "text/plain");
      ctx.Send("404 page not found");
    } else {
      ctx.Send("");
    }
  }
  return ctx.WriteFailed();
}

std::error_code Server::ListenAndServe(const std::string& address) {
  // Lives as long as the process: connection threads keep using it.
  static asio::io_context& io = *new asio::io_context;
  std::string host, port;
  if (!SplitHostPort(address, host, port)) return std::make_error_code(std::errc::invalid_argument);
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
        try {
          Connection(*this, std::move(s)).Serve();
        } catch (...) {
          // Whatever goes wrong on one connection ends that connection only.
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread could be made for this connection; it is closed and serving goes on.
    }
  }
}

}  // namespace service
