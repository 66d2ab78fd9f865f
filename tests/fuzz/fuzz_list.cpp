// libFuzzer target over the banned-application list the exam server sends:
// the answer classifier (list, "not-found-list" or an error object) and the
// list reader that takes the names from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "checker/checks.h"
#include "checker/text.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  checker::ListKind kind = checker::ClassifyListAnswer(body);
  if (body == "not-found-list") Check(kind == checker::ListKind::NotFound);
  if (kind == checker::ListKind::ErrorAnswer) Check(body.find('\0') == std::string_view::npos);

  for (const std::string& name : checker::BannedNames(body)) {
    // A name is lower case and trimmed: lower-casing or trimming it again changes nothing.
    Check(checker::ToLowerUtf8(name) == name);
    Check(checker::TrimSpace(name) == name);
    Check(name.find(';') == std::string::npos && name.find('=') == std::string::npos);
  }
  std::string normalised = checker::NormalisedName(body);
  Check(normalised.size() <= body.size() * 3);
  return 0;
}
