#pragma once
// How a child process is started, decided without Windows: from the options
// a caller gives, the one plan winbase::StartChild carries out (which call,
// which creation flags, which handles the child inherits, its command line).
// Handles are opaque here (a Windows HANDLE is a void*).
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace base {

// The creation flags the plan uses, with the values of the Windows headers
// (winbase/child_process.cpp checks them against those).
inline constexpr std::uint32_t kCreateSuspended = 0x00000004;
inline constexpr std::uint32_t kCreateUnicodeEnvironment = 0x00000400;
inline constexpr std::uint32_t kCreateBreakawayFromJob = 0x01000000;
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;
inline constexpr std::uint32_t kExtendedStartupInfoPresent = 0x00080000;

struct ChildOptions {
  std::string program{};              // full path, UTF-8; never searched for
  std::vector<std::string> args{};    // each quoted (base/command_line.h)
  std::string verbatimTail{};         // appended as written after the quoted arguments (a command line passed on)
  void* token = nullptr;              // a primary token (the user's, or SYSTEM's in a session); null: ours
  std::string desktop{};              // "winsta0\\default" and the like; empty: the caller's
  void* environment = nullptr;        // a UTF-16 environment block; null: ours
  std::string folder{};               // the current folder; empty: ours
  void* stdInput = nullptr;           // standard handles; null: none
  void* stdOutput = nullptr;
  void* stdError = nullptr;
  std::vector<void*> inherit{};       // handles to inherit besides the standard ones
  bool suspended = false;             // the first thread waits for ResumeThread
  bool breakawayFromJob = false;      // out of the caller's job where that job allows it
};

enum class ChildCall { CreateProcess, CreateProcessAsUser };

struct ChildPlan {
  ChildCall call = ChildCall::CreateProcess;
  std::string commandLine;         // UTF-8: the program in quotes, then the arguments
  std::uint32_t flags = 0;         // creation flags
  bool useStdHandles = false;      // STARTF_USESTDHANDLES
  std::vector<void*> inheritList;  // exactly the handles inherited (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), each once;
                                   // empty: nothing is inherited
  bool retryWithoutBreakaway = false;  // an access-denied start is tried once more without the breakaway
};

// The plan for these options; kErrorInvalidParameter (base/command_line.h)
// when no command line can be built (a NUL in an argument, a quote or NUL in
// the program's path, an empty path).
std::expected<ChildPlan, std::uint32_t> PlanChild(const ChildOptions& options);

}  // namespace base
