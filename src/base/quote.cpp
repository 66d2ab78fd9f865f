/*
 * Turns arbitrary bytes into a double-quoted string by walking them one UTF-8 character at a time.
 * QuoteString decodes at the current position, asks IsPrintable about the character and then
 * copies or escapes it. Invalid input never stops the walk, since each undecodable byte is escaped
 * alone.
 */
#include "base/quote.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"

namespace base {

namespace {

// Inclusive ranges; the binary search in IsPrintable needs them sorted and not overlapping.
constexpr std::pair<char32_t, char32_t> kUnprintable[] = {
#include "base/unprintable_table.inc"
};

bool IsPrintable(char32_t cp) {
  auto it = std::upper_bound(std::begin(kUnprintable), std::end(kUnprintable), cp,
                             [](char32_t v, const auto& r) { return v < r.first; });
  // The search finds the first range starting after cp, so only the one before it can hold cp.
  // With ranges 10-20 and 30-40, 25 is checked against 10-20 and is printable.
  if (it == std::begin(kUnprintable)) return true;
  --it;
  return !(cp >= it->first && cp <= it->second);
}

}  // namespace

std::string QuoteString(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  auto byteEscape = [&](unsigned char c) {
    out += "\\x";
    out += kHexLower[c >> 4];
    out += kHexLower[c & 0xF];
  };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    size_t n = DecodeUtf8(s, i, cp);
    if (n == 0) {  // a byte that does not begin valid UTF-8 is escaped on its own
      byteEscape(c);
      ++i;
      continue;
    }
    // Tested before IsPrintable, which would let a bare quote end the string early.
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (IsPrintable(cp)) {
      out.append(s.substr(i, n));
    } else {
      switch (cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (cp < ' ' || cp == 0x7F) {
            byteEscape(static_cast<unsigned char>(cp));
          } else {
            char buf[16];
            if (cp < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
            out += buf;
          }
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace base
