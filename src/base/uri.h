#pragma once
// The pieces of URI syntax that the HTTP layer and the list fetch share:
// percent escapes, the characters of a host name, host and port.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Whether "+" stands for a blank (query strings and URL-encoded forms) or
// for itself (paths, user information).
enum class Plus { Blank, Literal };

// Where the first malformed escape starts (a "%" not followed by two
// hexadecimal digits), npos when there is none.
std::size_t FindBadEscape(std::string_view s);

// Undoes percent escapes: "%XX" is the byte XX (either case). nullopt when
// an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view s, Plus plus);

// Whether a byte may stand in a registered host name or an IPv4 literal:
// ASCII letters and digits, the unreserved marks "-._~", the sub-delimiters
// "!$&'()*+,;=" and "%" of an escape.
bool IsHostNameChar(char c);

// An authority ("host", "host:port", "[v6]", "[v6]:port") split as written:
// the host keeps its brackets, the port is everything after the colon (the
// last one outside brackets), unchecked.
struct HostPort {
  std::string_view host;
  std::string_view port;
  bool hasPort = false;
};
enum class HostPortError {
  NoClosingBracket,  // "[" without "]"
  AfterBracket,      // "]" followed by something other than ":"
};
std::expected<HostPort, HostPortError> SplitHostPort(std::string_view authority);

}  // namespace base
