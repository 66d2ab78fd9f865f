// GET /check/wininfo: the processor count taken at start and the memory.
#include "checker/machine_info.h"

#include <bit>

#include "checker/checker.h"

namespace checker {

int CountProcessors(System& sys) {
  // A mask of zero counts as no answer and falls through to the system's count; 0x0F gives 4.
  if (auto mask = sys.ProcessAffinityMask()) {
    int bits = std::popcount(*mask);
    if (bits != 0) return bits;
  }
  return static_cast<int>(sys.SystemProcessorCount());
}

std::uint64_t getMemory(System& sys) {
  auto total = sys.TotalPhysicalMemory();
  return total ? *total >> 20 : 0;
}

void wininfo(service::Context& c, System& sys, int processors) {
  // The factor is 1/1024, so whole MiB become GiB with a fraction: 8100 gives 7.91015625.
  double mem = static_cast<double>(getMemory(sys)) * 0.0009765625;
  c.JSON({{"status", std::string("ok")}, {"cpu_num", std::int64_t{processors}}, {"mem", mem}});
}

}  // namespace checker
