#pragma once
// The debug marker test: any entry at <temporary directory>/zel.debug turns
// the exam lock request into one that does nothing.
#include "exam/system.h"

namespace exam {

// The rule: console lines with the temporary directory and "exist" or "not
// exist"; true unless the attribute query of the marker's path failed with a
// not-found code (2, 3, 53).
bool DebugMode(System& system);

}  // namespace exam
