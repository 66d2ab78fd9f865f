#pragma once
// A CSV reader for the output of tasklist /fo CSV.
#include <string>
#include <string_view>
#include <vector>

#include "checker/error.h"

namespace checker {

// CSV records by the usual rules: fields separated by commas, quoted fields
// holding commas, doubled quotes and line breaks, CRLF or LF line ends, blank
// lines skipped, every record as long as the first. An error names the line
// and column of the fault.
Result<std::vector<std::vector<std::string>>> ParseCsv(std::string_view text);

}  // namespace checker
