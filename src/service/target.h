#pragma once
// The request target: origin form ("/path?query"), absolute form
// ("http://host:port/path?query", whose authority stands in for Host where a
// client sends one) and "*".
#include <optional>
#include <string>
#include <string_view>

namespace service {

struct Target {
  std::string authority;  // of the absolute form ("host:port"), else empty
  std::string path;       // decoded (percent escapes undone; "+" stays), "/" when empty
  std::string rawQuery;   // as sent, without "?"
};

// nullopt when the target cannot be read: neither "*" nor a path or query
// start after the optional "http://" or "https://" (scheme in any letter
// case) and a non-empty authority, or a malformed percent escape in the path.
std::optional<Target> ReadTarget(std::string_view target);

}  // namespace service
