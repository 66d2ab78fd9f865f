#pragma once
// The debug marker test: any entry at <temporary directory>/zel.debug turns
// the exam lock request into one that does nothing.
#include <cstdint>
#include <string>

namespace checker {

// The two facts DebugMode needs from the operating system.
class DebugModeQuery {
 public:
  virtual ~DebugModeQuery() = default;
  // The temporary directory by the shared rule (UTF-8).
  virtual std::string TempDir() = 0;
  // Queries the attributes of the entry at a UTF-8 path: 0 when there is an
  // entry, else the system error code of the failed query.
  virtual std::uint32_t QueryEntry(const std::string& path) = 0;
};

// The rule: console lines with the temporary directory and "exist" or "not
// exist"; true unless the query failed with a not-found code (2, 3, 53).
bool DebugMode(DebugModeQuery& query);

// DebugMode with the real file system (defined by the Windows adapter,
// src/win/checker_debug_mode.cpp).
bool DebugMode();

}  // namespace checker
