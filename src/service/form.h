#pragma once
// URL query strings, URL-encoded and multipart form bodies.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

using Fields = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=2": pairs in order. A pair with a malformed escape or a ";" in its
// key part is skipped, as are empty pieces.
Fields ParseQuery(std::string_view raw);

// The fields of a multipart/form-data body that are not files (parts without
// a filename), in order. nullopt when the body is not a well-formed multipart body.
std::optional<Fields> ParseMultipart(std::string_view body, std::string_view boundary);

// The body form of a request, by its Content-Type: URL-encoded or multipart.
// Any other content type gives no fields.
Fields ParseBodyForm(std::string_view contentType, std::string_view body);

// First value of a key, "" when absent.
std::string FirstValue(const Fields& fields, std::string_view key);

}  // namespace service
