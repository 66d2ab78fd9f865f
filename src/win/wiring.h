#pragma once
// The real operating-system implementations that main() wires in.
namespace checker { class System; }
namespace exam { class System; }

namespace win {
checker::System& CheckerSystem();  // win/checker_system.cpp
exam::System& ExamSystem();        // win/exam_system.cpp
// Called on the session agent's first thread: every thread of the agent
// that touches windows or hooks works on the desktop the agent started on.
void KeepStartDesktop();
}  // namespace win
