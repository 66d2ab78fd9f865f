// libFuzzer target over the URL texts the exam server controls: the base URL
// a client passes on, the Location of a redirect, and proxy settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "checker/url.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

// What error texts show of a URL never holds a control byte, so no URL can
// split the log line it is written into.
bool NoControls(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Up to the first NUL: the URL; after it: a redirect's Location.
  size_t cut = in.find('\0');
  std::string_view first = in.substr(0, cut);
  std::string_view second = cut == std::string_view::npos ? std::string_view{} : in.substr(cut + 1);

  Check(NoControls(checker::WithoutQuery(first)));
  auto url = checker::ParseUrl(first);
  if (!url) {
    Check(NoControls(url.error().text));
    return 0;
  }
  std::string text = url->ToString();
  std::string host = url->HostName();
  for (char c : host) Check(!(c >= 'A' && c <= 'Z'));
  Check(!url->EffectivePort().empty());
  // A parsed URL reads back the same.
  auto again = checker::ParseUrl(text);
  Check(again.has_value() && again->ToString() == text);

  auto next = checker::ResolveReference(*url, second);
  if (next) (void)next->ToString();

  // The same text as a proxy setting, for either scheme.
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "HTTP_PROXY" || name == "HTTPS_PROXY") return std::string(second);
    if (name == "NO_PROXY") return std::string(first);
    return std::nullopt;
  };
  auto proxy = checker::ProxyFor(*url, env);
  if (proxy && *proxy) Check((*proxy)->hostPort.find(':') != std::string::npos);
  return 0;
}
