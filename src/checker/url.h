#pragma once
// The few URL rules the list fetch needs: parsing an absolute URL, resolving
// a redirect's Location against it, the URL shown in error texts and the
// proxy chosen from the environment.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "base/switches.h"
#include "checker/error.h"

namespace checker {

struct Url {
  std::string scheme;    // lower case
  std::string userinfo;  // before "@" in the authority
  std::string host;      // as written (IPv6 in brackets)
  std::string port;      // digits, empty when absent
  std::string path;
  std::string query;     // without "?"
  std::string fragment;  // without "#"
  bool hasAuthority = false;
  bool hasQuery = false;
  bool hasFragment = false;

  std::string ToString() const;
  // The host in lower case without IPv6 brackets.
  std::string HostName() const;
  // The explicit port, else 80 for http and 443 for https.
  std::string EffectivePort() const;
};

// Reads a URL reference by the generic syntax. The error text is the cause
// of a "parse" failure (control characters, a bad percent escape, a bad port).
Result<Url> ParseUrl(std::string_view text);
// Resolves a reference (a Location header) against a base URL.
Result<Url> ResolveReference(const Url& base, std::string_view reference);
// The URL as error texts show it: everything from the first "?" on left out,
// control bytes written as percent escapes (so a line break cannot split a log line).
std::string WithoutQuery(std::string_view url);

// The HTTP proxy for a request URL, from HTTPS_PROXY / https_proxy (https
// URLs) or HTTP_PROXY / http_proxy (http URLs), unless NO_PROXY / no_proxy
// exempts the host. Upper case wins when both are set and non-empty.
struct Proxy {
  std::string hostPort;  // "host:port"
  std::string user;      // percent escapes undone
  std::string password;
};
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// nullopt: connect directly. An error: the proxy setting cannot be used.
Result<std::optional<Proxy>> ProxyFor(const Url& url, const EnvLookup& env);

// Where a host written in a URL lies, by its text alone (no name is looked
// up). Loopback: "localhost", 127.0.0.0/8, ::1; link-local: 169.254.0.0/16,
// fe80::/10; IPv4 addresses mapped into IPv6 (::ffff:127.0.0.1) count as
// their IPv4 address. Everything else, names included, is Other.
enum class HostPlace { Loopback, LinkLocal, Other };
HostPlace PlaceOf(const Url& url);

// The hosts whose list an administrator lets come over plain http (an exam
// server on the school's own network that speaks no TLS): the machine value
// HKLM\Software\Pellomar\HttpHosts, REG_SZ or REG_MULTI_SZ, host names or
// addresses separated by ";", "," or blanks (or one per string). Each entry
// is trimmed and lower-cased, an IPv6 address may stand in brackets; entries
// are compared whole with the URL's host (no wildcard, no port). Any other
// registry type, or no value, names no host.
inline constexpr std::string_view kHttpHostsValue = "HttpHosts";
std::vector<std::string> HttpHostsFrom(const std::optional<base::MachineValue>& value);
// Whether the URL's host is one of them.
bool HostListed(const Url& url, const std::vector<std::string>& hosts);

}  // namespace checker
