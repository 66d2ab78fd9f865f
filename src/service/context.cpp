/*
 * Looks up what a request carries and builds its one answer. Query and PostForm read through the
 * form parsers; JSON and String set the content type and status, then pass the body to Reply,
 * which fixes the answer. Context holds only a reference to the Request, which must outlive it.
 */
#include "service/context.h"

#include "base/ascii.h"
#include "service/form.h"

namespace service {

using base::EqualsIgnoreCase;

std::optional<std::string> Request::HeaderValue(std::string_view name) const {
  for (const auto& h : headers)
    if (EqualsIgnoreCase(h.name, name)) return h.value;
  return std::nullopt;
}

std::string Request::MaskedHead() const {
  std::string head = method + " " + target + " HTTP/" + std::to_string(versionMajor) + "." +
                     std::to_string(versionMinor) + "\r\n";
  for (const auto& h : headers) {
    head += h.name;
    head += EqualsIgnoreCase(h.name, "Authorization") ? std::string(": *") : ": " + h.value;
    head += "\r\n";
  }
  return head + "\r\n";  // a head ends with an empty line
}

std::string Context::Query(std::string_view key) const {
  return FirstValue(ParseQuery(request_.rawQuery), key);
}

std::string Context::PostForm(std::string_view key) const {
  // The body is parsed at the first call and kept, so later fields cost only a lookup.
  if (!form_) {
    Fields fields = ParseBodyForm(request_.HeaderValue("Content-Type").value_or(""), request_.body);
    form_.emplace(fields.begin(), fields.end());
  }
  auto it = form_->find(std::string(key));  // multimap keeps insertion order among equal keys
  return it == form_->end() ? std::string() : it->second;
}

void Context::SetHeader(std::string name, std::string value) {
  for (auto& h : headers_) {
    if (EqualsIgnoreCase(h.name, name)) {
      h.value = std::move(value);
      return;
    }
  }
  headers_.push_back({std::move(name), std::move(value)});
}

void Context::JSON(const Envelope& envelope) {
  SetHeader("Content-Type", "application/json; charset=utf-8");
  // Encoding comes before the status and Reply: if it throws, no answer exists yet and an error
  // answer can still be made.
  std::string body = Encode(envelope);
  status_ = 200;
  Reply(std::move(body));
}

void Context::String(std::string_view text) {
  SetHeader("Content-Type", "text/plain; charset=utf-8");
  status_ = 200;
  Reply(std::string(text));
}

void Context::Reply(std::string body) {
  if (answer_) return;  // one answer per request
  // The headers are copied, so a later SetHeader does not reach this answer.
  answer_ = Answer{status_, headers_, std::move(body)};
}

}  // namespace service
