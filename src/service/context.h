#pragma once
// One request as a handler sees it, and the answer being built.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/json.h"

namespace service {

struct Header {
  std::string name;
  std::string value;
};

// What arrived, as the HTTP layer parsed it.
struct Request {
  std::string method;
  std::string target;    // request target as sent
  std::string authority;  // of an absolute target ("http://HOST:PORT/..."), else empty
  std::string path;       // decoded path (percent escapes undone)
  std::string rawQuery;   // query string as sent, without "?"
  int versionMajor = 1;
  int versionMinor = 1;
  std::vector<Header> headers;
  std::string body;
  std::string remoteAddr;  // host part of the peer address
  bool remoteIsV4 = true;
  std::string localEndpoint;   // "ip:port", for error texts
  std::string remoteEndpoint;  // "ip:port"

  // HTTP/1.1 or later.
  bool IsHttp11() const { return versionMajor > 1 || (versionMajor == 1 && versionMinor >= 1); }
  // First header of that name (case-insensitive), or nullopt.
  std::optional<std::string> HeaderValue(std::string_view name) const;
  // Request line and headers, each Authorization header's value replaced by
  // "*", and the empty line that ends a head.
  std::string MaskedHead() const;
};

// The answer a request gets. The connection writes it once the handler has
// returned.
struct Answer {
  int status = 200;
  std::vector<Header> headers;  // besides Content-Length and Connection, which the connection adds
  std::string body;
};

class Context {
 public:
  explicit Context(const Request& request) : request_(request) {}

  const Request& Req() const { return request_; }

  // First value of a URL query parameter, "" when absent.
  std::string Query(std::string_view key) const;
  // First value of a body form field (URL-encoded or multipart), "" when
  // absent. The query string is never consulted.
  std::string PostForm(std::string_view key) const;

  // JSON reply: content type, status 200, the envelope's encoding. Throws
  // EncodeError for a value that cannot be encoded (the content type is set
  // by then, as the 500 answer then shows).
  void JSON(const Envelope& envelope);
  // Text reply: "text/plain; charset=utf-8", status 200, the text unchanged.
  void String(std::string_view text);

  // --- used by the HTTP layer ---
  // The status of the request log entry; also the answer's while none is made.
  int Status() const { return status_; }
  void SetStatus(int status) { status_ = status; }
  void SetHeader(std::string name, std::string value);
  // Makes the answer from the status, the headers set so far and the body;
  // only the first call counts (one answer per request). What is made stays
  // as it is, even when the request fails afterwards.
  void Reply(std::string body);
  const std::optional<Answer>& Made() const { return answer_; }
  std::vector<std::string>& Errors() { return errors_; }
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  const Request& request_;
  int status_ = 200;
  std::vector<Header> headers_;
  std::optional<Answer> answer_;
  std::vector<std::string> errors_;
  mutable std::optional<std::multimap<std::string, std::string>> form_;
};

using Handler = std::function<void(Context&)>;

}  // namespace service
