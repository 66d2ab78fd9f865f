// The machine information of GET /check/wininfo: processor count and memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "checker/machine_info.h"
#include "checker_fake.h"
#include "support/handler_run.h"

namespace checker {
namespace {

using fake::FakeSystem;

std::string WinInfo(FakeSystem& m, int processors) {
  support::HandlerRun run;
  run.req.method = "GET";
  run.Call([&](service::Context& c) { wininfo(c, m, processors); });
  return run.Body();
}

TEST(WinInfo, ProcessorsAndMemory) {
  FakeSystem m;
  m.affinityMask = 0xFF;
  m.totalPhys = 17095720960ULL;  // 16,303.5 MiB: the half MiB is dropped
  const int processors = SetupProcess(m);
  EXPECT_EQ(WinInfo(m, processors), R"({"cpu_num":8,"mem":15.9208984375,"status":"ok"})");
  m.totalPhys = 16ULL << 30;
  m.affinityMask = 0x3;  // a later change of affinity does not count
  EXPECT_EQ(WinInfo(m, processors), R"({"cpu_num":8,"mem":16,"status":"ok"})");
  m.totalPhys.reset();
  EXPECT_EQ(WinInfo(m, processors), R"({"cpu_num":8,"mem":0,"status":"ok"})");

  struct Case {
    std::optional<std::uint32_t> mask;
    std::uint32_t processors;
    int count;
  } cases[] = {{0x3, 8, 2}, {0xFFFFFFFF, 64, 32}, {0, 6, 6}, {std::nullopt, 12, 12}};
  for (const auto& c : cases) {
    m.affinityMask = c.mask;
    m.processorCount = c.processors;
    EXPECT_EQ(CountProcessors(m), c.count);
  }
}

}  // namespace
}  // namespace checker
