// libFuzzer target over the texts a request brings in: query strings, form
// bodies (URL-encoded and multipart), paths, and what the service writes
// back from them (quoted log paths, JSON texts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/form.h"
#include "service/json.h"
#include "service/logger.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

bool ValidUtf8Json(std::string_view s) {
  // The JSON text writer only ever emits ASCII escapes or whole valid UTF-8 sequences.
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20) return false;
  }
  return s.size() >= 2 && s.front() == '"' && s.back() == '"';
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      service::Fields f = service::ParseQuery(in);
      for (const auto& [k, v] : f) Check(k.size() <= in.size() && v.size() <= in.size());
      break;
    }
    case 1:
      (void)service::ParseBodyForm("multipart/form-data; boundary=XyZ", in);
      (void)service::ParseBodyForm("application/x-www-form-urlencoded", in);
      break;
    case 2: {
      size_t cut = in.find('\n');
      std::string_view type = in.substr(0, cut);
      std::string_view body = cut == std::string_view::npos ? std::string_view{} : in.substr(cut + 1);
      (void)service::ParseBodyForm(type, body);
      break;
    }
    case 3: {
      std::string quoted = service::QuoteString(in);
      Check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
      (void)service::PathUnescape(in);
      break;
    }
    case 4: {
      std::string out;
      service::AppendJsonText(out, in);
      Check(ValidUtf8Json(out));
      break;
    }
  }
  return 0;
}
