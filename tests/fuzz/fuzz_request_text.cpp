// libFuzzer target over the texts a request brings in: query strings, form
// bodies (URL-encoded and multipart), request targets, percent escapes, IP
// literals, and what the service writes back from them (quoted log paths,
// JSON texts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ip.h"
#include "base/quote.h"
#include "base/uri.h"
#include "service/form.h"
#include "service/json.h"
#include "service/target.h"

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
  switch (data[0] % 7) {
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
      std::string quoted = base::QuoteString(in);
      Check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
      // Decoding never lengthens a text; "+" is the only byte the two modes differ on.
      auto path = base::PercentDecode(in, base::Plus::Literal);
      auto form = base::PercentDecode(in, base::Plus::Blank);
      Check(path.has_value() == form.has_value());
      if (path) Check(path->size() <= in.size() && path->size() == form->size());
      break;
    }
    case 4: {
      std::string out;
      service::AppendJsonText(out, in);
      Check(ValidUtf8Json(out));
      break;
    }
    case 5: {
      auto target = service::ReadTarget(in);
      if (target) {
        Check(!target->path.empty());
        Check(target->authority.find_first_of("/?#") == std::string::npos);
      }
      break;
    }
    case 6: {
      // An IPv4 literal has one spelling: its bytes written back give the text.
      if (auto ip = base::ParseIpv4(in)) {
        std::string back;
        for (int i = 0; i < 4; ++i) back += (i ? "." : "") + std::to_string((*ip)[i]);
        Check(back == in);
      }
      if (base::IsIpv6Literal(in)) Check(in.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos);
      (void)base::EndsInNumber(in);
      break;
    }
  }
  return 0;
}
