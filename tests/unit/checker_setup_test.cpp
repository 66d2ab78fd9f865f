// The checks' start-up steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fake.h"

namespace checker {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using fake::Dword;
using fake::FakeSystem;
using fake::FakeValue;
using support::OutputCapture;
using fake::Qword;
using fake::Utf16;

// ElementsAre compares the number, text and order of the recorded calls, so a swapped pair fails
// this test, and so does a further call recorded in sys.calls.
TEST(CheckerSetup, StartUpStepsInOrderWithoutLoadingAnything) {
  FakeSystem sys;
  SetupProcess(sys);
  EXPECT_THAT(sys.calls, ElementsAre("ProcessAffinityMask", "EnableDebugPrivilege", "DeclareSystemLibraries"));
}

}  // namespace
}  // namespace checker
