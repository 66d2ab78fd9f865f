/*
 * Turns a handled request into the text of its log entry. The entry is one line of padded columns,
 * followed by a numbered line for each private error. Durations and client addresses are worked
 * out by their own functions; the address is expected in the entry already, while the duration is
 * rendered during formatting. Colour codes are added around the padded fields, so they do not
 * disturb the column widths.
 */
#include "service/logger.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "base/ascii.h"
#include "base/output.h"
#include "base/ip.h"
#include "base/platform.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace service {

namespace {

// Writes the fraction of v (in units of 10^prec) without trailing zeros.
std::string Frac(std::uint64_t v, int prec, std::uint64_t& rest) {
  // Digits are taken from the low end, and zeros are skipped until the first non-zero one. With
  // prec 3, 1050 gives ".05" and rest 1, while 2000 gives an empty text and rest 2.
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) digits.insert(digits.begin(), '.');
  rest = v;
  return digits;
}

// Counts the bytes that do not continue a UTF-8 sequence, so "1.5µs" counts as 5 although it holds
// 6 bytes; padding by size() would shift the column.
size_t Utf8Chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A text wider than the column is kept whole, so it pushes the later columns right instead of
// losing characters.
std::string PadLeft(std::string s, size_t width) {
  size_t n = Utf8Chars(s);
  if (n < width) s.insert(0, width - n, ' ');
  return s;
}

std::string PadRight(std::string s, size_t width) {
  size_t n = Utf8Chars(s);
  if (n < width) s.append(width - n, ' ');
  return s;
}

const char* StatusColour(int status) {
  if (status >= 200 && status < 300) return "\x1b[97;42m";
  if (status >= 300 && status < 400) return "\x1b[90;47m";
  if (status >= 400 && status < 500) return "\x1b[90;43m";
  // Statuses below 200 share this colour with those from 500 up.
  return "\x1b[97;41m";
}

const char* MethodColour(std::string_view m) {
  if (m == "GET") return "\x1b[97;44m";
  if (m == "POST") return "\x1b[97;46m";
  if (m == "PUT") return "\x1b[90;43m";
  if (m == "DELETE") return "\x1b[97;41m";
  if (m == "PATCH") return "\x1b[97;42m";
  if (m == "HEAD") return "\x1b[97;45m";
  if (m == "OPTIONS") return "\x1b[90;47m";
  return "\x1b[0m";
}

// The first item of a forwarding header when every item is an IP address.
std::optional<std::string> ForwardedClient(const std::optional<std::string>& header) {
  if (!header || header->empty()) return std::nullopt;
  std::optional<std::string> first;
  for (std::string_view piece : base::Split(*header, ',')) {
    std::string_view item = base::TrimBlanks(piece);
    // One item that is no address voids the whole header, even after a good first item, so the
    // loop must run to the end before the first item is returned.
    if (!base::IsIpAddress(item)) return std::nullopt;
    if (!first) first = std::string(item);
  }
  return first;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // The lowest int64 has no positive counterpart, so one is added before negating and again
  // afterwards in unsigned arithmetic: -5 becomes 4, then 5.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    std::uint64_t rest = 0;
    if (u < 1000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      std::string f = Frac(u, 3, rest);
      out = std::to_string(rest) + f + "\xc2\xb5s";
    } else {
      std::string f = Frac(u, 6, rest);
      out = std::to_string(rest) + f + "ms";
    }
  } else {
    // For 3661.5 seconds Frac leaves 3661 and ".5"; the text grows leftwards from "1.5s" to
    // "1m1.5s" and "1h1m1.5s". Hours are not split into days.
    std::uint64_t secs = 0;
    std::string f = Frac(u, 9, secs);
    out = std::to_string(secs % 60) + f + "s";
    std::uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      std::uint64_t hours = mins / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::string ClientAddress(const Request& request) {
  if (request.remoteIsV4) {
    // X-Real-IP is consulted when X-Forwarded-For is absent, empty or void; if both fail, the peer
    // address stands.
    if (auto ip = ForwardedClient(request.HeaderValue("X-Forwarded-For"))) return *ip;
    if (auto ip = ForwardedClient(request.HeaderValue("X-Real-IP"))) return *ip;
  }
  return request.remoteAddr;
}

std::string FormatLogEntry(const LogEntry& e, bool colour) {
  auto latency = e.latency;
  // Above one minute the fraction is cut off, which keeps the text short enough for its column:
  // 75.123456789 seconds is shown as "1m15s".
  if (latency > std::chrono::minutes(1)) latency = std::chrono::duration_cast<std::chrono::seconds>(latency);
  std::string status = std::to_string(e.status);
  std::string out = "[PELLOMAR] ";
  out += e.dateTime;
  out += " |";
  if (colour) out += StatusColour(e.status);
  out += ' ';
  out += PadLeft(status, 3);
  out += ' ';
  if (colour) out += "\x1b[0m";
  out += "| ";
  out += PadLeft(FormatDuration(latency), 13);
  out += " | ";
  out += PadLeft(e.clientAddress, 15);
  out += " |";
  if (colour) out += MethodColour(e.method);
  out += ' ';
  out += PadRight(e.method, 7);
  out += ' ';
  if (colour) out += "\x1b[0m";
  out += ' ';
  std::string path = e.path;
  // The query is joined on before quoting, so path and query form a single quoted field.
  if (!e.rawQuery.empty()) path += "?" + e.rawQuery;
  out += base::QuoteString(path);
  out += '\n';
  for (size_t i = 0; i < e.errors.size(); ++i) {
    char num[16];
    // Numbers start at 1 and have at least two digits, as in "Error #01: ".
    std::snprintf(num, sizeof num, "Error #%02u: ", static_cast<unsigned>(i + 1));
    out += num;
    out += e.errors[i];
    out += '\n';
  }
  return out;
}

std::string LogDateTime() { return base::LocalTimeText("%04d/%02d/%02d - %02d:%02d:%02d"); }

bool ColourOutputWanted() {
  const char* term = std::getenv("TERM");
  if (term && std::string_view(term) == "dumb") return false;
  return base::StdoutIsTerminal();
}

}  // namespace service
