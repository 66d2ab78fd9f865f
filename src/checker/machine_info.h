#pragma once
// The machine information of GET /check/wininfo: processor count and memory.
#include <cstdint>

#include "checker/system.h"

namespace checker {

// The processor count: bits of the 32-bit affinity mask, else the system's count.
int CountProcessors(System& sys);
// Total physical memory in whole MiB, 0 when the query fails.
std::uint64_t getMemory(System& sys);

}  // namespace checker
