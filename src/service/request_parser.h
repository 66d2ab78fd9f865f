#pragma once
// The HTTP request parser: Beast's parser with the fields stored straight in
// the service's own Request, so no header line is limited by a field
// container (the head as a whole is limited), and a body that no handler
// reads is counted and thrown away as it arrives instead of kept.
#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>
#include <string>

#include "service/context.h"

namespace service {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  RequestParser(Request& request, std::uint64_t headLimit, std::uint64_t bodyLimit) : request_(request) {
    header_limit(static_cast<std::uint32_t>(headLimit));
    body_limit(bodyLimit);
  }

  // Whether the body is kept in the request (decided once the head is read).
  void KeepBody(bool keep) { keepBody_ = keep; }

 private:
  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code&) override {
    request_.method.assign(method.data(), method.size());
    request_.target.assign(target.data(), target.size());
    request_.versionMajor = version / 10;
    request_.versionMinor = version % 10;
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override {
    request_.headers.push_back({std::string(name.data(), name.size()), std::string(value.data(), value.size())});
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (keepBody_ && length) request_.body.reserve(static_cast<std::size_t>(*length));  // within the body limit
  }
  std::size_t on_body_impl(string_view body, error_code&) override {
    if (keepBody_) request_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  Request& request_;
  bool keepBody_ = false;
};

}  // namespace service
