// The checks' start-up steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fake.h"

namespace checker {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Dword;
using testing::FakeSystem;
using testing::FakeValue;
using support::OutputCapture;
using testing::Qword;
using testing::Utf16;

TEST(CheckerSetup, StartUpStepsInOrderWithoutLoadingAnything) {
  FakeSystem sys;
  SetupProcess(sys);
  EXPECT_THAT(sys.calls, ElementsAre("ProcessAffinityMask", "EnableDebugPrivilege", "DeclareSystemLibraries"));
}

}  // namespace
}  // namespace checker
