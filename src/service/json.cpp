/*
 * Builds the JSON text of a reply by appending to one string. Encode walks the envelope in key
 * order and hands the values to ValueWriter, whose overloads choose the text, integer, number or
 * list form; keys and list items pass through the same escaping as string values. A non-finite
 * number throws midway, so the partly built text is dropped and no half body is returned.
 */
#include "service/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/ascii.h"
#include "base/utf8.h"

namespace service {

void AppendJsonText(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Written as escapes so that the text cannot form a tag or an entity when the JSON is
        // placed inside HTML.
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += base::kHexLower[c >> 4];
            out += base::kHexLower[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = base::DecodeUtf8(s, i, cp);
    if (n == 0) {
      // An undecodable byte becomes the replacement character and is skipped alone, so decoding
      // resumes at the very next byte.
      out += "\\ufffd";
      ++i;
    } else if (cp == 0x2028) {
      out += "\\u2028";
      i += n;
    } else if (cp == 0x2029) {
      out += "\\u2029";
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

void AppendJsonInt(std::string& out, std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendJsonNumber(std::string& out, double x) {
  if (!std::isfinite(x)) {
    throw EncodeError("json: unsupported value: " + std::string(std::isnan(x) ? "NaN" : (x > 0 ? "+Inf" : "-Inf")));
  }
  // Zero is settled before the range test, which would send it to the exponent form; signbit tells
  // -0 from 0, as == does not.
  if (x == 0) {
    out += std::signbit(x) ? "-0" : "0";
    return;
  }
  double a = std::fabs(x);
  char buf[64];
  std::to_chars_result r;
  if (a >= 1e-6 && a < 1e21) {
    r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    out.append(buf, r.ptr);
    return;
  }
  // Exponent form: shortest digits, then normalise the exponent to a sign and
  // no leading zeros ("1e-07" -> "1e-7", "1e21" -> "1e+21").
  r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = s.find('e');
  out.append(s.substr(0, e));
  out += 'e';
  std::string_view exp = s.substr(e + 1);
  char sign = '+';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
    sign = exp[0];
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  out += sign;
  out.append(exp);
}

namespace {
struct ValueWriter {
  std::string& out;
  void operator()(const std::string& s) const { AppendJsonText(out, s); }
  void operator()(std::int64_t v) const { AppendJsonInt(out, v); }
  void operator()(double v) const { AppendJsonNumber(out, v); }
  void operator()(const std::vector<std::string>& list) const {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      AppendJsonText(out, list[i]);
    }
    out += ']';
  }
};
}  // namespace

std::string Encode(const Envelope& envelope) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : envelope) {
    if (!first) out += ',';
    first = false;
    AppendJsonText(out, key);
    out += ':';
    std::visit(ValueWriter{out}, value);
  }
  out += '}';
  return out;
}

}  // namespace service
