/*
 * Turns query strings and form bodies into ordered key and value pairs. ParseBodyForm picks the
 * parser by content type: URL-encoded bodies go through the same ParseQuery as query strings,
 * multipart bodies through ParseMultipart, which reads part headers with HeaderParam. ParseQuery
 * drops a bad pair and goes on, while ParseMultipart gives up the whole body at the first
 * structural error.
 */
#include "service/form.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/uri.h"

namespace service {

namespace {

using base::Lower;
using base::TrimBlanks;

// The value of a parameter ("boundary", "name", "filename") in a header value
// such as: form-data; name="pids"; filename="x"
std::optional<std::string> HeaderParam(std::string_view value, std::string_view param) {
  // What stands before the first ";" is the main value, such as form-data, and is never searched.
  // `pos` is the offset in `value` of the ";" before the next parameter.
  size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = value.substr(pos + 1);
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    // Only the key is lower-cased, so `param` must be given in lower case and the value keeps its
    // own case.
    std::string key = Lower(TrimBlanks(rest.substr(0, eq)));
    std::string_view v = rest.substr(eq + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    std::string parsed;
    size_t next;
    if (!v.empty() && v.front() == '"') {
      size_t i = 1;
      for (; i < v.size() && v[i] != '"'; ++i) {
        // A backslash makes the next character literal, so \" does not end the quoted value.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        parsed += v[i];
      }
      if (i >= v.size()) return std::nullopt;
      // The search starts behind the closing quote, so a ";" inside quotes does not separate:
      // name="a;b" gives a;b.
      size_t semi = v.find(';', i + 1);
      next = semi == std::string_view::npos ? std::string_view::npos
                                            : static_cast<size_t>(v.data() + semi - value.data());
    } else {
      size_t semi = v.find(';');
      parsed = std::string(TrimBlanks(v.substr(0, semi)));
      next = semi == std::string_view::npos ? std::string_view::npos
                                            : static_cast<size_t>(v.data() + semi - value.data());
    }
    if (key == param) return parsed;
    pos = next;
  }
  return std::nullopt;
}

}  // namespace

Fields ParseQuery(std::string_view raw) {
  Fields fields;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view piece = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (piece.empty()) continue;
    // A ";" in the key or the value drops the piece: "a=1&b=2;c&d" gives a=1 and an empty d.
    if (piece.find(';') != std::string_view::npos) continue;
    // Only the first "=" separates: "a=b=c" has the key a and the value "b=c". Splitting comes
    // before decoding, so an escaped "=" or "&" stays data.
    size_t eq = piece.find('=');
    std::string_view k = piece.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    auto key = base::PercentDecode(k, base::Plus::Blank);
    auto value = base::PercentDecode(v, base::Plus::Blank);
    if (!key || !value) continue;
    fields.emplace_back(std::move(*key), std::move(*value));
  }
  return fields;
}

std::optional<Fields> ParseMultipart(std::string_view body, std::string_view boundary) {
  // 70 characters is the longest boundary the MIME standard allows.
  if (boundary.empty() || boundary.size() > 70) return std::nullopt;
  const std::string dash = "--" + std::string(boundary);
  const std::string delim = "\r\n" + dash;
  // The first delimiter may be preceded by a preamble.
  size_t pos;
  // At the very start of the body the delimiter has no CRLF before it, so this case is tested
  // apart from the search for `delim`.
  if (body.substr(0, dash.size()) == dash) {
    pos = dash.size();
  } else {
    size_t at = body.find(delim);
    if (at == std::string_view::npos) return std::nullopt;
    pos = at + delim.size();
  }
  Fields fields;
  for (;;) {
    // After a delimiter: "--" ends the body, else optional blanks and CRLF.
    if (body.substr(pos, 2) == "--") return fields;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    // `pos` moves only over text that was matched, so it never passes the end of the body, where
    // substr would throw.
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    size_t headEnd = body.find("\r\n\r\n", pos);
    size_t content;
    std::string_view head;
    // The blank line comes at once here, so `headEnd`, if found, belongs to later text and must
    // not be used.
    if (body.substr(pos, 2) == "\r\n") {  // part without headers
      head = {};
      content = pos + 2;
    } else {
      if (headEnd == std::string_view::npos) return std::nullopt;
      head = body.substr(pos, headEnd - pos);
      content = headEnd + 4;
    }
    // The CRLF before the dashes is part of the delimiter, not of the value: with boundary X,
    // "1\r\n--X--" yields "1", and the next round sees "--" and returns.
    size_t end = body.find(delim, content);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view value = body.substr(content, end - content);
    std::optional<std::string> name;
    bool isFile = false;
    while (!head.empty()) {
      size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      if (Lower(TrimBlanks(line.substr(0, colon))) != "content-disposition") continue;
      std::string_view dv = TrimBlanks(line.substr(colon + 1));
      if (Lower(dv.substr(0, dv.find(';'))) != "form-data") continue;
      // A second form-data line in the same part replaces both results.
      name = HeaderParam(dv, "name");
      isFile = HeaderParam(dv, "filename").has_value();
    }
    // A part without a name is dropped, and so is one with a filename, even an empty one.
    if (name && !isFile) fields.emplace_back(std::move(*name), std::string(value));
    pos = end + delim.size();
  }
}

Fields ParseBodyForm(std::string_view contentType, std::string_view body) {
  std::string_view media = TrimBlanks(contentType.substr(0, contentType.find(';')));
  std::string type = Lower(media);
  if (type == "application/x-www-form-urlencoded") return ParseQuery(body);
  if (type == "multipart/form-data") {
    // Read from the original header, not from the lower-cased type, because a boundary is
    // case-sensitive.
    auto boundary = HeaderParam(contentType, "boundary");
    if (!boundary) return {};
    auto fields = ParseMultipart(body, *boundary);
    // A malformed body looks like an empty form to the caller.
    return fields ? std::move(*fields) : Fields{};
  }
  return {};
}

std::string FirstValue(const Fields& fields, std::string_view key) {
  auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; });
  return it == fields.end() ? std::string() : it->second;
}

}  // namespace service
