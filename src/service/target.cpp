/*
 * Splits a request target into authority, raw query and decoded path, cutting at the delimiters
 * before decoding, so an escaped "%3F" stays part of the path.
 */
#include "service/target.h"

#include "base/ascii.h"
#include "base/uri.h"

namespace service {

std::optional<Target> ReadTarget(std::string_view rest) {
  Target t;
  if (rest == "*") {
    t.path = "*";
    return t;
  }
  for (std::string_view scheme : {"http://", "https://"}) {
    if (rest.size() >= scheme.size() && base::EqualsIgnoreCase(rest.substr(0, scheme.size()), scheme)) {
      rest.remove_prefix(scheme.size());
      size_t end = rest.find_first_of("/?#");
      t.authority = rest.substr(0, end);
      if (t.authority.empty()) return std::nullopt;
      rest = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
      break;
    }
  }
  if (rest.empty() || (rest.front() != '/' && rest.front() != '?')) return std::nullopt;
  size_t q = rest.find('?');
  t.rawQuery = q == std::string_view::npos ? "" : std::string(rest.substr(q + 1));
  auto path = base::PercentDecode(rest.substr(0, q), base::Plus::Literal);
  if (!path) return std::nullopt;
  t.path = path->empty() ? "/" : std::move(*path);
  return t;
}

}  // namespace service
