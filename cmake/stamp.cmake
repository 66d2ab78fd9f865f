# Writes the build-stamped texts (run at every build; the file is only
# rewritten when its content changes).
# Inputs: SRC_DIR, OUT, VERSION
execute_process(COMMAND git -C "${SRC_DIR}" rev-parse HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE rc1)
if(NOT rc1 EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "0000000000000000000000000000000000000000")
endif()
execute_process(COMMAND git -C "${SRC_DIR}" rev-parse --abbrev-ref HEAD
                OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE rc2)
if(NOT rc2 EQUAL 0 OR branch STREQUAL "")
  set(branch "unknown")
endif()
# With SOURCE_DATE_EPOCH set (a reproducible build) the time is that moment,
# in UTC, so every machine writes the same text.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP now "%Y-%m-%d/%H:%M:%S" UTC)
else()
  string(TIMESTAMP now "%Y-%m-%d/%H:%M:%S")
endif()
# Quotes and backslashes cannot occur in these texts except in a branch name.
string(REPLACE "\\" "\\\\" branch "${branch}")
string(REPLACE "\"" "\\\"" branch "${branch}")
set(content "// Generated at build time; do not edit.
#include \"ver/ver.h\"
namespace ver {
const char* const Version = \"${VERSION}\";
const char* const Time = \"${now}\";
const char* const BRANCH = \"${branch}\";
const char* const COMMIT = \"${commit}\";
}  // namespace ver
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
