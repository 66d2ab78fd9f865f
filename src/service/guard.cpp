/*
 * Decides from a request's headers and target whether it may be handled. ScreenRequest checks the
 * Host header, then the host of an absolute target, then the origins, and the first failure
 * decides the result. HostPart and NormaliseOrigin bring values into one form; FromLists applies
 * them to the configured lists too, so both sides of a comparison are alike.
 */
#include "service/guard.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/ip.h"
#include "base/quote.h"
#include "base/uri.h"

namespace service {

namespace {

using base::IsAsciiDigit;
using base::TrimBlanks;

// True for an empty string too, so a host without a port passes.
bool AllDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), IsAsciiDigit); }

bool IsBracketedIpv6(std::string_view s) {
  return s.size() > 2 && s.front() == '[' && s.back() == ']' && base::IsIpv6Literal(s.substr(1, s.size() - 2));
}

// Compares exactly, so the host must already be in lower case, as NormaliseOrigin leaves it.
bool IsLoopbackHost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

GuardSettings GuardSettings::FromLists(std::string_view hosts, std::string_view origins) {
  GuardSettings s;
  for (std::string_view item : base::Split(hosts, ',')) {
    // An entry that does not parse is left out without a message. A port in a host entry is
    // dropped, so the entry covers that host on every port.
    auto host = HostPart(item);
    if (host && !host->empty()) s.allowedHosts.push_back(base::Lower(*host));
  }
  for (std::string_view item : base::Split(origins, ',')) {
    if (auto origin = NormaliseOrigin(item)) s.allowedOrigins.push_back(*origin);
  }
  return s;
}

// nullopt means malformed, while an empty string means that no host was given; callers treat the
// two differently.
std::optional<std::string> HostPart(std::string_view value) {
  auto split = base::SplitHostPort(TrimBlanks(value));
  if (!split) return std::nullopt;
  const std::string_view host = split->host;
  if (host.starts_with('[')) {
    if (!IsBracketedIpv6(host)) return std::nullopt;
  } else {
    if (!std::all_of(host.begin(), host.end(), base::IsHostNameChar)) return std::nullopt;
    if (host.empty() && split->hasPort) return std::nullopt;  // ":80"
    // "1.2.3", "2130706433", "0x7f.1": an address to some readers, a name to
    // others. Only the dotted quad is an IPv4 literal here.
    if (base::EndsInNumber(host) && !base::IsIpv4Literal(host)) return std::nullopt;
  }
  if (!AllDigits(split->port)) return std::nullopt;
  return std::string(host);
}

bool HostAllowed(std::string_view hostPart, const GuardSettings& settings) {
  // Any literal address passes, as does an empty host; names must be localhost or on the list.
  if (hostPart.empty() || base::IsIpv4Literal(hostPart) || IsBracketedIpv6(hostPart)) return true;
  return base::EqualsIgnoreCase(hostPart, "localhost") ||
         std::any_of(settings.allowedHosts.begin(), settings.allowedHosts.end(),
                     [&](const std::string& name) { return base::EqualsIgnoreCase(hostPart, name); });
}

std::optional<std::string> NormaliseOrigin(std::string_view origin) {
  origin = TrimBlanks(origin);
  size_t sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string scheme = base::Lower(origin.substr(0, sep));
  if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      }))
    return std::nullopt;
  std::string_view authority = origin.substr(sep + 3);
  if (authority.ends_with('/')) authority.remove_suffix(1);  // "https://exam.example/" as an operator may write it
  // Checked after one closing "/" is removed, so a path, query, fragment or user name makes the
  // origin invalid.
  if (authority.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
  auto host = HostPart(authority);
  if (!host || host->empty()) return std::nullopt;
  std::string_view port = base::SplitHostPort(TrimBlanks(authority))->port;  // HostPart took it
  // A default port is dropped, since browsers leave it out of the Origin header.
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port = {};
  std::string out = scheme;
  out += "://";
  out += base::Lower(*host);
  if (!port.empty()) {
    out += ':';
    out += port;
  }
  return out;
}

bool OriginAllowed(std::string_view origin, const GuardSettings& settings) {
  auto normal = NormaliseOrigin(origin);
  if (!normal) return false;
  if (normal->starts_with("http://") || normal->starts_with("https://")) {
    std::string_view authority = std::string_view(*normal).substr(normal->find("://") + 3);
    if (auto host = HostPart(authority); host && IsLoopbackHost(*host)) return true;
  }
  return std::find(settings.allowedOrigins.begin(), settings.allowedOrigins.end(), *normal) !=
         settings.allowedOrigins.end();
}

ScreenResult ScreenRequest(const Request& request, const GuardSettings& settings) {
  std::vector<std::string_view> hosts, origins;
  std::optional<std::string_view> fetchSite;
  for (const auto& h : request.headers) {
    if (base::EqualsIgnoreCase(h.name, "host")) hosts.push_back(h.value);
    else if (base::EqualsIgnoreCase(h.name, "origin")) origins.push_back(h.value);
    else if (base::EqualsIgnoreCase(h.name, "sec-fetch-site") && !fetchSite) fetchSite = h.value;
  }
  // HTTP/1.1 requires exactly one Host header; an HTTP/1.0 request may come without one, and its
  // host check is then skipped.
  if (hosts.size() > 1 || (hosts.empty() && request.IsHttp11())) return {Screening::BadRequest, ""};

  if (!hosts.empty()) {
    auto host = HostPart(hosts.front());
    if (!host) return {Screening::BadRequest, ""};
    if (!HostAllowed(*host, settings)) return {Screening::Forbidden, "refused: foreign host " + base::QuoteString(hosts.front())};
  }
  // An absolute target names a host of its own, which must pass as well as the Host header.
  if (!request.authority.empty()) {
    auto host = HostPart(request.authority);
    if (!host) return {Screening::BadRequest, ""};
    if (!HostAllowed(*host, settings))
      return {Screening::Forbidden, "refused: foreign host " + base::QuoteString(request.authority)};
  }
  // Each Origin header must pass; one foreign value refuses the request.
  for (std::string_view origin : origins)
    if (!OriginAllowed(origin, settings)) return {Screening::Forbidden, "refused: foreign origin " + base::QuoteString(origin)};
  // Looked at only without an Origin: a request from a listed origin on another site is also
  // marked cross-site and must not be refused for that.
  if (origins.empty() && fetchSite && base::EqualsIgnoreCase(TrimBlanks(*fetchSite), "cross-site"))
    return {Screening::Forbidden, "refused: cross-site request (Sec-Fetch-Site: cross-site)"};
  return {};
}

}  // namespace service
