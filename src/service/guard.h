#pragma once
// The request guard: what a web page in the candidate's browser could send to
// the service and no exam client sends is refused before routing.
//
// Any page can make the browser send a form post or an image load to
// 127.0.0.1, and a site can point its own name at 127.0.0.1 (DNS rebinding).
// So a request is refused when its Host names a DNS name other than localhost
// (or one the build allows), when it carries an Origin that is neither a
// loopback origin nor one the build allows, or when the browser marks it as
// cross-site. A native exam client on 127.0.0.1 sends none of these.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/context.h"

namespace service {

struct GuardSettings {
  std::vector<std::string> allowedHosts;    // DNS names besides localhost, lower case
  std::vector<std::string> allowedOrigins;  // origins besides loopback ones, normalised

  // From comma-separated lists; blanks around items are ignored, and so are
  // items that are not a host name or an origin.
  static GuardSettings FromLists(std::string_view hosts, std::string_view origins);
};

// The host part of a Host header value, port removed ("[::1]" keeps its
// brackets). nullopt when the value is not a valid Host value, which
// includes a host that ends in a number without being a dotted-quad IPv4
// literal ("1.2.3", "2130706433", "0x7f.1").
std::optional<std::string> HostPart(std::string_view hostHeader);
// Whether a Host header's host part may reach the service: an IPv4 literal,
// a bracketed IPv6 literal (both as base/ip.h reads them), "localhost" or an
// allowed name (any letter case).
bool HostAllowed(std::string_view hostPart, const GuardSettings& settings);

// An origin written as browsers write it: scheme and host in lower case, the
// default port (80, 443) removed. nullopt when the text is no origin (a path,
// user information, no host), "null" included: browsers send it from
// sandboxed frames, data: pages and redirected cross-site posts alike, so it
// never names a page that may call the service.
std::optional<std::string> NormaliseOrigin(std::string_view origin);
// Whether an Origin header value may reach the service: http or https on
// localhost, 127.0.0.1 or [::1] with any port, or an allowed origin, matched
// exactly.
bool OriginAllowed(std::string_view origin, const GuardSettings& settings);

enum class Screening { Pass, BadRequest, Forbidden };
struct ScreenResult {
  Screening verdict = Screening::Pass;
  std::string reason;  // for Forbidden: the private error of the request log entry
};

// Screens a request whose head has been read. BadRequest: an HTTP/1.1
// request without Host, or with several Host headers or an invalid one.
// Forbidden: a foreign host (in Host or in the authority of an absolute
// target), a foreign origin or a cross-site request.
ScreenResult ScreenRequest(const Request& request, const GuardSettings& settings);

}  // namespace service
