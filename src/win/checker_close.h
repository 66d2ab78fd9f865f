#pragma once
namespace checker {
class CloseOps;
class MachineOps;
}  // namespace checker

namespace win {
checker::CloseOps& CheckerClose();      // child programs, process ids, process query
checker::MachineOps& CheckerMachine();  // affinity, processor count, memory status
}  // namespace win
