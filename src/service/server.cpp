#include "service/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include "service/form.h"
#include "service/logger.h"
#include "service/mode.h"
#include "service/base_names.h"
#include "service/recovery.h"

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

// Writes a whole answer. Throws NetError when the connection fails.
void WriteAnswer(tcp::socket& socket, const Request& req, bool keepAlive, const Answer& answer) {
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
  if (ec) {
    std::string text = "write tcp " + req.localEndpoint + "->" + req.remoteEndpoint + ": " + ec.message();
    throw NetError(text, IsClientGoneError(ToStd(ec)));
  }
}

// Answers a request the server refuses itself and closes the connection.
void RefuseAndClose(tcp::socket& socket, int status, const char* text) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + text +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                      std::to_string(status) + " " + text;
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(reply), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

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

class Connection {
 public:
  Connection(const Server& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {}

  void Serve() {
    boost::system::error_code ec;
    auto local = socket_.local_endpoint(ec);
    auto remote = socket_.remote_endpoint(ec);
    if (ec) return;
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
      parser.body_limit((std::numeric_limits<std::uint64_t>::max)());
      try {
        http::read_header(socket_, buffer, parser, ec);
      } catch (const std::length_error&) {
        // One header line longer than the parser can hold (64 KiB).
        ec = http::error::header_limit;
      }
      if (!ec && parser.get()[http::field::expect] == "100-continue" && parser.get().version() >= 11) {
        static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(socket_, asio::buffer(cont), ec);
      }
      if (!ec && !parser.is_done()) http::read(socket_, buffer, parser, ec);
      if (ec) {
        if (ec == http::error::header_limit) RefuseAndClose(socket_, 431, "Request Header Fields Too Large");
        else if (ec.category() == beast::http::make_error_code(http::error::end_of_stream).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message)
          RefuseAndClose(socket_, 400, "Bad Request");
        return;  // end of stream, a socket error or a cut-off message: just close
      }
      auto& msg = parser.get();
      Request req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      req.versionMajor = static_cast<int>(msg.version() / 10);
      req.versionMinor = static_cast<int>(msg.version() % 10);
      for (const auto& field : msg) req.headers.push_back({std::string(field.name_string()), std::string(field.value())});
      req.body = std::move(msg.body());
      req.remoteAddr = remote.address().to_string();
      req.remoteIsV4 = remote.address().is_v4() || remote.address().to_v6().is_v4_mapped();
      if (remote.address().is_v6() && remote.address().to_v6().is_v4_mapped())
        req.remoteAddr = asio::ip::make_address_v4(asio::ip::v4_mapped, remote.address().to_v6()).to_string();
      req.localEndpoint = EndpointText(local);
      req.remoteEndpoint = EndpointText(remote);
      if (!ReadTarget(req.target, req)) {
        RefuseAndClose(socket_, 400, "Bad Request");
        return;
      }
      bool keepAlive = msg.keep_alive();
      bool failed = false;
      server_.Dispatch(req, [&](const Answer& answer) {
        try {
          WriteAnswer(socket_, req, keepAlive, answer);
        } catch (const NetError&) {
          failed = true;
          throw;
        }
      });
      if (failed || !keepAlive) {
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        socket_.close(ec);
        return;
      }
    }
  }

 private:
  const Server& server_;
  tcp::socket socket_;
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
  return true;
}

Server::Server(const Router& router) : router_(router), colour_(ColourOutputWanted()) {
  if (CurrentMode() == Mode::Debug) Write(Stream::Out, DebugWarnings());
}

void Server::Dispatch(const Request& req, const AnswerWriter& writer) const {
  Context ctx(req, writer);
  auto chain = [&](const Handler* handler) {
    auto start = std::chrono::steady_clock::now();
    RunWithRecovery(ctx, [&] {
      if (handler) (*handler)(ctx);
    });
    LogEntry entry{LogDateTime(), ctx.Status(), std::chrono::steady_clock::now() - start, ClientAddress(req),
                   req.method, req.path, req.rawQuery, ctx.Errors()};
    Write(Stream::Out, FormatLogEntry(entry, colour_));
  };
  auto sendQuietly = [&](std::string body) {
    try {
      ctx.Send(std::move(body));
    } catch (const NetError&) {
      // The client is gone; the connection is closed after this request.
    }
  };

  if (const Handler* handler = router_.Find(req.method, req.path)) {
    chain(handler);
    if (!ctx.Written()) sendQuietly("");
    return;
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
        sendQuietly("<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n");
      } else {
        ctx.SetStatus(307);
        sendQuietly("");
      }
      return;
    }
  }
  ctx.SetStatus(404);
  chain(nullptr);
  if (ctx.Written()) return;
  if (ctx.Status() == 404) {
    ctx.SetHeader("Content-Type", "text/plain");
    sendQuietly("404 page not found");
  } else {
    sendQuietly("");
  }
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
  tcp::endpoint endpoint = *results.begin();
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
      LogLine("http: Accept error: accept tcp " + address + ": " + ec.message() + "; retrying in " +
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
