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
  std::string path;      // decoded path (percent escapes undone)
  std::string rawQuery;  // query string as sent, without "?"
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

// What a handler writes. The transport sends it when the handler replies.
struct Answer {
  int status = 200;
  std::vector<Header> headers;  // besides Content-Length, which the transport adds
  std::string body;
};

// A connection that failed while an answer was written. clientGone is set
// when the peer reset, aborted or closed it (decided by the error code).
struct WriteFailure {
  std::string text;  // "write tcp LOCAL->REMOTE: TEXT"
  bool clientGone = false;
};

// Sends one answer on the connection; returns the failure, if any.
using AnswerWriter = std::function<std::optional<WriteFailure>(const Answer&)>;

class Context {
 public:
  Context(const Request& request, AnswerWriter writer) : request_(request), writer_(std::move(writer)) {}

  const Request& Req() const { return request_; }
  const std::string& Method() const { return request_.method; }
  const std::string& Path() const { return request_.path; }
  const std::string& RawQuery() const { return request_.rawQuery; }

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
  int Status() const { return status_; }
  void SetStatus(int status) { status_ = status; }
  void SetHeader(std::string name, std::string value);
  bool Written() const { return written_; }
  // Sends the recorded status, the headers set so far and the body, once. A
  // failed write is recorded, not thrown: the handler has nothing to do about
  // it, and the HTTP layer settles it after the handler.
  void Send(std::string body);
  const std::optional<WriteFailure>& WriteFailed() const { return writeFailure_; }
  std::vector<std::string>& Errors() { return errors_; }
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  const Request& request_;
  AnswerWriter writer_;
  int status_ = 200;
  std::vector<Header> headers_;
  bool written_ = false;
  std::optional<WriteFailure> writeFailure_;
  std::vector<std::string> errors_;
  mutable std::optional<std::multimap<std::string, std::string>> form_;
};

using Handler = std::function<void(Context&)>;

}  // namespace service
