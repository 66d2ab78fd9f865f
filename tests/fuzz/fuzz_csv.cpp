// libFuzzer target over what tasklist prints: the CSV reader and the image
// name taken from its last record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/output.h"
#include "checker/csv.h"
#include "checker/forceclose.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // pidToName logs why a text cannot be read: keep those lines out of the run's output.
  static const bool quiet = [] {
    base::SetSinkForTest([](base::Stream, std::string_view) {});
    return true;
  }();
  (void)quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto records = checker::ParseCsv(text);
  if (records) {
    std::size_t bytes = 0;
    for (const auto& record : *records) {
      Check(!record.empty() && record.size() == records->front().size());  // every record as long as the first
      for (const auto& field : record) bytes += field.size();
    }
    Check(bytes <= text.size());
  } else {
    Check(!records.error().text.empty());
  }
  std::string name = checker::pidToName(text);
  Check(name.size() <= text.size());
  if (!records || records->empty()) Check(name.empty());
  return 0;
}
