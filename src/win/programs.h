#pragma once
// Child programs of the system directory and process queries.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checker/system.h"

namespace win {

// Runs FILE from the system directory with its arguments quoted by the
// Windows command-line rules; standard input from the null device, standard
// error discarded, standard output captured or discarded; waits for the end.
checker::ProgramRun RunSystemProgram(std::string_view file, const std::vector<std::string>& args, bool captureOutput);

// OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) and GetExitCodeProcess.
checker::ProcessQuery QueryProcess(std::int32_t pid);

}  // namespace win
