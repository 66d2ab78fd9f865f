/*
 * Parses URLs, resolves references against a base, chooses a proxy from environment variables and
 * tells loopback and link-local hosts from others. ParseUrl is the common entrance: references and
 * proxy settings pass through it, so later steps can rely on well-formed escapes, lower-case
 * schemes and ports made of digits. Host comparisons go through Url::HostName, which lower-cases
 * the host and drops IPv6 brackets; proxy exemptions and the host list from the registry are
 * brought to the same form first. No host name is looked up, and no state is kept between calls.
 */
#include "checker/url.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/ascii.h"
#include "base/ip.h"
#include "base/uri.h"
#include "base/utf8.h"

namespace checker {

namespace {

using base::IsAsciiAlpha;
using base::IsAsciiDigit;
using base::Lower;

// Control bytes as percent escapes, so that no outside text can break the
// line it is written into.
std::string EscapeControls(std::string_view s) {
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // A line feed becomes %0A, while percent signs already in the text are copied unchanged, so
    // the result is for display and cannot be decoded back reliably.
    if (c < 0x20 || c == 0x7F) {
      out += '%';
      out += base::kHexUpper[c >> 4];
      out += base::kHexUpper[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Characters a host name may hold: those of base::IsHostNameChar and, for
// an internationalised name, any byte beyond ASCII.
bool HostChar(char c) { return base::IsHostNameChar(c) || static_cast<unsigned char>(c) >= 0x80; }

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  std::string input(in), output;
  // Each round consumes the front of the input, and the order of the tests matters. For
  // "/a/b/../c" the output grows to "/a/b", the "/../" cuts it back to "/a", and "/c" is appended
  // to give "/a/c".
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      // Removes the last output segment together with its slash. With nothing left to remove the
      // output stays empty, so surplus ".." segments stop at the root: "/../x" gives "/x".
      size_t cut = output.rfind('/');
      output.erase(cut == std::string::npos ? 0 : cut);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // The search skips a leading slash; otherwise it would find that slash at once, move nothing
      // and never end.
      size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

std::string MergePaths(const Url& base, std::string_view ref) {
  // A base with a host but no path needs the slash supplied, or the reference would run into the
  // host name.
  if (base.hasAuthority && base.path.empty()) {
    std::string path = "/";
    path += ref;
    return path;
  }
  size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(ref);
  // Whatever follows the base's last slash is replaced: "/a/b" with "c" gives "/a/c".
  return base.path.substr(0, slash + 1) + std::string(ref);
}

// Whether one NO_PROXY entry exempts the host (lower case, no brackets) and port.
bool NoProxyMatches(std::string entry, const std::string& host, const std::string& port) {
  if (entry.empty()) return false;
  if (size_t slash = entry.find('/'); slash != std::string::npos) {  // IPv4 CIDR block
    auto net = base::ParseIpv4(entry.substr(0, slash));
    auto ip = base::ParseIpv4(host);
    std::string bitsText = entry.substr(slash + 1);
    if (!net || !ip || bitsText.size() > 2) return false;
    // A prefix length that does not parse becomes 33 and is refused by the range test on the next
    // line.
    const int bits = static_cast<int>(base::ParseUnsigned<unsigned>(bitsText).value_or(33));
    if (bits > 32) return false;
    // Compares from the highest bit of the first byte: /12 checks all of byte 0 and the top four
    // bits of byte 1, and /0 matches any IPv4 host. The port plays no part for a block.
    for (int b = 0; b < bits; ++b) {
      int byte = b / 8, bit = 7 - b % 8;
      if (((*net)[byte] >> bit & 1) != ((*ip)[byte] >> bit & 1)) return false;
    }
    return true;
  }
  auto split = base::SplitHostPort(entry);
  if (!split) return false;
  std::string entryPort;
  if (split->host.starts_with('[')) {
    entryPort = split->port;
    entry = split->host.substr(1, split->host.size() - 2);
  } else if (split->host.find(':') == std::string_view::npos) {  // else an IPv6 address without brackets
    entryPort = split->port;
    entry = split->host;
  }
  // An entry without a port exempts the host on every port.
  if (!entryPort.empty() && entryPort != port) return false;
  if (entry.empty()) return false;  // "[]" or ":80" name no host
  // "*.example.com" becomes ".example.com", which matches subdomains only. A plain "example.com"
  // matches itself and its subdomains, but not "notexample.com", because the dot is part of the
  // comparison.
  if (entry.starts_with("*.")) entry.erase(0, 1);
  if (entry.front() == '.') return host.size() > entry.size() && host.ends_with(entry);
  return host == entry || (host.size() > entry.size() && host.ends_with("." + entry));
}

// A proxy setting as error texts show it: without its query and with any
// credentials before "@" in the authority replaced by "***".
std::string ShownProxySetting(std::string_view setting) {
  std::string shown = WithoutQuery(setting);
  size_t start = shown.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = std::min(shown.find('/', start), shown.size());
  size_t at = shown.rfind('@', end);
  if (at != std::string::npos && at >= start && at < end) shown.replace(start, at - start, "***");
  return shown;
}

}  // namespace

std::string Url::ToString() const {
  std::string out = scheme.empty() ? std::string() : scheme + ":";
  if (hasAuthority) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host;
    if (!port.empty()) out += ":" + port;
  }
  out += path;
  // The flag decides, not the text, so a URL ending in a bare "?" keeps it; the fragment works the
  // same way.
  if (hasQuery) out += "?" + query;
  if (hasFragment) out += "#" + fragment;
  return out;
}

std::string Url::HostName() const {
  std::string h = Lower(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return h;
}

std::string Url::EffectivePort() const {
  if (!port.empty()) return port;
  // Every scheme other than https gets 80. The comparison is exact and relies on ParseUrl having
  // lower-cased the scheme.
  return scheme == "https" ? "443" : "80";
}

Result<Url> ParseUrl(std::string_view text) {
  // Whichever comes first of a control byte and a malformed escape is the error.
  size_t control = std::find_if(text.begin(), text.end(), [](char ch) {
                     auto c = static_cast<unsigned char>(ch);
                     return c < 0x20 || c == 0x7F;
                   }) - text.begin();
  // Capping at the text's size gives both searches the same "not found" value, so the two
  // positions can be compared directly and equal ones mean that neither problem exists.
  size_t escape = std::min(base::FindBadEscape(text), text.size());
  if (control < escape) return Fail("invalid control character in URL");
  if (escape < text.size()) {
    // The escape is quoted only outside the query, which may hold the access key.
    if (escape < text.find('?')) return Fail("invalid URL escape \"" + EscapeControls(text.substr(escape, 3)) + "\"");
    return Fail("invalid URL escape in the query");
  }
  Url u;
  std::string_view rest = text;
  // The fragment goes first, so that a "?", ":" or "/" inside it is not taken for a delimiter of
  // the URL.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    u.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (!rest.empty() && rest.front() == ':') return Fail("missing protocol scheme");
  if (!rest.empty() && IsAsciiAlpha(rest.front())) {
    size_t i = 1;
    while (i < rest.size() && (IsAsciiAlpha(rest[i]) || IsAsciiDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) ++i;
    if (i < rest.size() && rest[i] == ':') {
      u.scheme = Lower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    u.hasAuthority = true;
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last "@" separates the credentials, so an earlier one stays part of them.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
    }
    auto split = base::SplitHostPort(authority);
    if (!split && split.error() == base::HostPortError::NoClosingBracket) return Fail("missing ']' in host");
    if (!split) return Fail("invalid port \"" + std::string(authority.substr(authority.find(']') + 1)) + "\" after host");
    if (!split->host.starts_with('[')) {
      for (char c : split->host) {
        if (!HostChar(c)) return Fail("invalid character \"" + std::string(1, c) + "\" in host name");
      }
    }
    // An empty port passes this test, and EffectivePort then supplies the default.
    if (split->port.find_first_not_of("0123456789") != std::string_view::npos) {
      return Fail("invalid port \":" + std::string(split->port) + "\" after host");
    }
    u.host = split->host;
    u.port = split->port;
  }
  u.path = rest;
  return u;
}

Result<Url> ResolveReference(const Url& base, std::string_view reference) {
  auto r = ParseUrl(reference);
  if (!r) return r;
  Url t;
  if (!r->scheme.empty()) {
    // A reference with its own scheme takes nothing from the base; this copy includes the query
    // and the fragment.
    t = *r;
    t.path = RemoveDotSegments(r->path);
  } else {
    t.scheme = base.scheme;
    if (r->hasAuthority) {
      t.hasAuthority = true;
      // A reference that names its own host brings its own credentials or none; the base's are not
      // carried over to it.
      t.userinfo = r->userinfo;
      t.host = r->host;
      t.port = r->port;
      t.path = RemoveDotSegments(r->path);
      t.hasQuery = r->hasQuery;
      t.query = r->query;
    } else {
      t.hasAuthority = base.hasAuthority;
      t.userinfo = base.userinfo;
      t.host = base.host;
      t.port = base.port;
      if (r->path.empty()) {
        t.path = base.path;
        // The base's query survives only when the reference has neither path nor query. Against
        // "/a/b?x=1", an empty reference keeps "/a/b?x=1", "?y" gives "/a/b?y" and "c" gives
        // "/a/c".
        t.hasQuery = r->hasQuery ? true : base.hasQuery;
        t.query = r->hasQuery ? r->query : base.query;
      } else {
        t.path = RemoveDotSegments(r->path.front() == '/' ? r->path : MergePaths(base, r->path));
        t.hasQuery = r->hasQuery;
        t.query = r->query;
      }
    }
    // The base's fragment is never inherited, even by an empty reference.
    t.hasFragment = r->hasFragment;
    t.fragment = r->fragment;
  }
  return t;
}

std::string WithoutQuery(std::string_view url) { return EscapeControls(url.substr(0, url.find('?'))); }

// An empty optional means that no proxy applies; an unusable setting is an error, not a silent
// direct connection.
Result<std::optional<Proxy>> ProxyFor(const Url& url, const EnvLookup& env) {
  auto first = [&](std::string_view upper, std::string_view lower) -> std::string {
    for (auto name : {upper, lower}) {
      // A variable that is set but empty counts as unset, so the lower-case name still gets its
      // turn.
      if (auto v = env(name); v && !v->empty()) return *v;
    }
    return {};
  };
  std::string setting = url.scheme == "https" ? first("HTTPS_PROXY", "https_proxy") : first("HTTP_PROXY", "http_proxy");
  if (setting.empty()) return std::optional<Proxy>();

  std::string noProxy = first("NO_PROXY", "no_proxy");
  std::string host = url.HostName(), port = url.EffectivePort();
  // Exemptions are settled before the proxy address is parsed, so an exempt host does not fail
  // over a malformed setting.
  for (std::string_view piece : base::Split(noProxy, ',')) {
    std::string entry = Lower(base::TrimBlanks(piece));
    if (entry == "*") return std::optional<Proxy>();
    if (NoProxyMatches(entry, host, port)) return std::optional<Proxy>();
  }

  // A value without a scheme is an http:// proxy.
  std::string withScheme = setting.find("://") == std::string::npos ? "http://" + setting : setting;
  auto parsed = ParseUrl(withScheme);
  if (!parsed || !parsed->hasAuthority || parsed->host.empty()) {
    return Fail("invalid proxy address \"" + ShownProxySetting(setting) + "\"");
  }
  if (parsed->scheme != "http") return Fail("unsupported proxy scheme \"" + parsed->scheme + "\"");
  Proxy proxy;
  // The host keeps its IPv6 brackets here, so the port stays distinguishable: "[::1]" becomes
  // "[::1]:80".
  proxy.hostPort = parsed->host + ":" + (parsed->port.empty() ? std::string("80") : parsed->port);
  if (!parsed->userinfo.empty()) {
    // The split comes before decoding, so an escaped colon stays in the user name: "a%3Ab:c" gives
    // user "a:b" and password "c".
    size_t colon = parsed->userinfo.find(':');
    // ParseUrl has refused every malformed escape, so decoding cannot fail.
    auto decode = [](std::string_view s) { return base::PercentDecode(s, base::Plus::Literal).value_or(std::string(s)); };
    proxy.user = decode(std::string_view(parsed->userinfo).substr(0, colon));
    if (colon != std::string::npos) proxy.password = decode(std::string_view(parsed->userinfo).substr(colon + 1));
  }
  return std::optional<Proxy>(proxy);
}

HostPlace PlaceOf(const Url& url) {
  std::string host = url.HostName();
  if (host == "localhost") return HostPlace::Loopback;
  std::optional<std::array<std::uint8_t, 4>> v4 = base::ParseIpv4(host);
  // A name that is no IP address ends as Other, since only "localhost" is recognised by name.
  if (!v4) {
    auto v6 = base::ParseIpv6(host);
    if (!v6) return HostPlace::Other;
    static constexpr std::array<std::uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // An IPv4-mapped IPv6 address is judged by its last four bytes, so the mapped form of a
    // loopback address is Loopback too.
    if (std::equal(kMapped.begin(), kMapped.end(), v6->begin())) {
      v4 = std::array<std::uint8_t, 4>{(*v6)[12], (*v6)[13], (*v6)[14], (*v6)[15]};
    } else {
      static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      if (*v6 == kLoopback) return HostPlace::Loopback;
      // The mask keeps the top two bits of the second byte, which covers fe80 to febf, the whole
      // /10 block.
      if ((*v6)[0] == 0xFE && ((*v6)[1] & 0xC0) == 0x80) return HostPlace::LinkLocal;
      return HostPlace::Other;
    }
  }
  if ((*v4)[0] == 127) return HostPlace::Loopback;
  if ((*v4)[0] == 169 && (*v4)[1] == 254) return HostPlace::LinkLocal;
  return HostPlace::Other;
}

std::vector<std::string> HttpHostsFrom(const std::optional<base::MachineValue>& value) {
  constexpr std::uint32_t kRegSz = 1, kRegMultiSz = 7;
  if (!value || (value->type != kRegSz && value->type != kRegMultiSz)) return {};
  // The registry's text is UTF-16LE; an odd last byte is no character.
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < value->data.size(); i += 2)
    wide += static_cast<char16_t>(static_cast<unsigned char>(value->data[i]) |
                                  static_cast<unsigned char>(value->data[i + 1]) << 8);
  // A REG_SZ ends at its first NUL; a REG_MULTI_SZ holds one string per NUL.
  if (value->type == kRegSz) wide = wide.substr(0, wide.find(u'\0'));
  std::string text = base::Utf8FromUtf16(wide);
  std::vector<std::string> hosts;
  std::string entry;
  // Ends the current entry in the form HostName returns. Neighbouring separators produce empty
  // entries, which are dropped, as are repeats: "A.example; [::1],a.example" yields "a.example"
  // and "::1".
  auto add = [&] {
    std::string h = Lower(entry);
    entry.clear();
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (!h.empty() && std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(std::move(h));
  };
  for (char c : text) {
    if (c == '\0' || c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') add();
    else entry += c;
  }
  // The last entry may have no separator after it and would otherwise be lost.
  add();
  return hosts;
}

bool HostListed(const Url& url, const std::vector<std::string>& hosts) {
  const std::string host = url.HostName();
  // The match is exact: subdomains do not count and the port is ignored. The list must already be
  // lower-case and without brackets, as HttpHostsFrom returns it.
  return !host.empty() && std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

}  // namespace checker
