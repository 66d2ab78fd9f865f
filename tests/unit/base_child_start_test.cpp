// The start of a child process: which call, which flags and which inherited
// handles follow from the options, and the command line it gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/child_start.h"
#include "base/command_line.h"

namespace {

// Checks the plan for starting a child without starting one: PlanChild turns the options into a
// call, flags, an inherit list and a command line, or an error. Handles are small numbers cast to
// pointers, so they can be compared though nothing was opened. The tests cover the plan's fields,
// then the quoting of the command line, then the options that give no plan.
void* H(std::uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(ChildStart, PlanTable) {
  using base::ChildCall;
  constexpr std::uint32_t kNoWindow = base::kCreateNoWindow;
  constexpr std::uint32_t kExt = base::kExtendedStartupInfoPresent;
  // One set of options and the whole plan expected from it, so a flag or handle too many fails as
  // much as a missing one.
  struct Case {
    const char* what;
    base::ChildOptions options;
    ChildCall call;
    std::uint32_t flags;
    bool useStd;
    std::vector<void*> inherit;
    bool retry;
  } const cases[] = {
      {"nothing but the program: our token, nothing inherited, no standard handles",
       {.program = "C:\\p.exe"}, ChildCall::CreateProcess, kNoWindow, false, {}, false},
      {"a token: the call as that user",
       {.program = "C:\\p.exe", .token = H(9)}, ChildCall::CreateProcessAsUser, kNoWindow, false, {}, false},
      {"an environment block is UTF-16",
       {.program = "C:\\p.exe", .token = H(9), .environment = H(5)}, ChildCall::CreateProcessAsUser,
       kNoWindow | base::kCreateUnicodeEnvironment, false, {}, false},
      {"standard handles are inherited, each once (NUL as input and error), and only they",
       {.program = "C:\\p.exe", .stdInput = H(1), .stdOutput = H(2), .stdError = H(1)}, ChildCall::CreateProcess,
       kNoWindow | kExt, true, {H(1), H(2)}, false},
      {"only an output handle: the others stay none",
       {.program = "C:\\p.exe", .stdOutput = H(2)}, ChildCall::CreateProcess, kNoWindow | kExt, true, {H(2)}, false},
      {"further handles after the standard ones; a null one and a repeat dropped",
       {.program = "C:\\p.exe", .stdInput = H(1), .inherit = {H(3), nullptr, H(1), H(3), H(4)}},
       ChildCall::CreateProcess, kNoWindow | kExt, true, {H(1), H(3), H(4)}, false},
      {"a handle to inherit without standard handles",
       {.program = "C:\\p.exe", .inherit = {H(7)}}, ChildCall::CreateProcess, kNoWindow | kExt, false, {H(7)}, false},
      {"suspended, out of the job, tried again inside it when the job refuses",
       {.program = "C:\\p.exe", .suspended = true, .breakawayFromJob = true}, ChildCall::CreateProcess,
       kNoWindow | base::kCreateSuspended | base::kCreateBreakawayFromJob, false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = base::PlanChild(c.options);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->call, c.call);
    // Compared as a whole: the extended startup flag is expected just where the inherit list has
    // entries, as with the single handle 7, and is absent where the list is empty.
    EXPECT_EQ(plan->flags, c.flags);
    EXPECT_EQ(plan->useStdHandles, c.useStd);
    // Order counts here. Input 1 with further handles 3, null, 1, 3, 4 gives 1, 3, 4: standard
    // handles first, then each new one where it first appears.
    EXPECT_EQ(plan->inheritList, c.inherit);
    EXPECT_EQ(plan->retryWithoutBreakaway, c.retry);
  }
}

// Arguments are quoted only when they need it: /fi stays bare, "pid eq 4" gets quotes for its
// blanks, and an empty argument becomes a pair of quotes so it still counts as one. The verbatim
// tail keeps even its double blank.
TEST(ChildStart, CommandLine) {
  struct Case {
    base::ChildOptions options;
    const char* line;
  } const cases[] = {
      // The program always in quotes, as a path with blanks needs.
      {{.program = "C:\\Windows\\system32\\tasklist.exe", .args = {"/fi", "pid eq 4", ""}},
       "\"C:\\Windows\\system32\\tasklist.exe\" /fi \"pid eq 4\" \"\""},
      {{.program = "C:\\Program Files\\P\\pellomar.exe", .args = {"--agent", "1234", "release"}},
       "\"C:\\Program Files\\P\\pellomar.exe\" --agent 1234 release"},
      // A command line passed on as written, after the quoted arguments.
      {{.program = "C:\\p.exe", .verbatimTail = "-l  \"127.0.0.1:1\""}, "\"C:\\p.exe\" -l  \"127.0.0.1:1\""},
      {{.program = "C:\\p.exe", .args = {"a b"}, .verbatimTail = "x"}, "\"C:\\p.exe\" \"a b\" x"},
  };
  for (const Case& c : cases) {
    const auto plan = base::PlanChild(c.options);
    ASSERT_TRUE(plan) << c.line;
    EXPECT_EQ(plan->commandLine, c.line);
  }
}

TEST(ChildStart, NoCommandLineNoStart) {
  // The length is given because a string built from the literal alone would stop at the NUL and
  // hold just "a".
  const std::string nul("a\0b", 3);
  // A quote inside the program path would end its quoting early, and a NUL anywhere would cut the
  // command line short for Windows, so neither can be passed on. An empty program leaves nothing
  // to start.
  const base::ChildOptions refused[] = {
      {.program = ""},
      {.program = "C:\\p\".exe"},
      {.program = "C:\\p" + nul},
      {.program = "C:\\p.exe", .args = {"ok", nul}},
      {.program = "C:\\p.exe", .verbatimTail = nul},
  };
  for (const base::ChildOptions& o : refused) {
    const auto plan = base::PlanChild(o);
    ASSERT_FALSE(plan) << o.program;
    // The refusal comes back as a Windows error code, so a caller can handle it like a failed
    // start.
    EXPECT_EQ(plan.error(), base::kErrorInvalidParameter);
  }
}

}  // namespace
