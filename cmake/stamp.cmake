# Writes the build-stamped texts and the version resources (run at every
# build; a file is only rewritten when its content changes).
# Inputs: SRC_DIR, OUT_DIR, VERSION (MAJOR.MINOR), RC_TEMPLATES (the .rc.in
# files to fill, none on a native build), and the stamps a release passes in
# (scripts/release.sh, from what its BUILDINFO records): COMMIT, BRANCH,
# BUILD_NUMBER. A stamp left empty is read from the sources' git checkout, so
# a rebuild of a release never depends on how its checkout was made (a
# detached HEAD has no branch name; a shallow clone counts fewer commits).
function(git_text out)
  execute_process(COMMAND git -C "${SRC_DIR}" ${ARGN}
                  OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(text "")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if("${COMMIT}" STREQUAL "")
  git_text(COMMIT rev-parse HEAD)
endif()
if(NOT COMMIT MATCHES "^[0-9a-f]+$")
  set(COMMIT "0000000000000000000000000000000000000000")
endif()
if("${BRANCH}" STREQUAL "")
  git_text(BRANCH rev-parse --abbrev-ref HEAD)
endif()
if("${BRANCH}" STREQUAL "")
  set(BRANCH "unknown")
endif()
if("${BUILD_NUMBER}" STREQUAL "")
  # The count of commits on HEAD, which grows with every commit on main.
  git_text(BUILD_NUMBER rev-list --count HEAD)
endif()
if(NOT BUILD_NUMBER MATCHES "^[0-9]+$")
  set(BUILD_NUMBER 0)
endif()
# With SOURCE_DATE_EPOCH set (a reproducible build) the time is that moment,
# in UTC, so every machine writes the same text.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP now "%Y-%m-%d/%H:%M:%S" UTC)
else()
  string(TIMESTAMP now "%Y-%m-%d/%H:%M:%S")
endif()
# Quotes and backslashes cannot occur in these texts except in a branch name.
set(branch "${BRANCH}")
string(REPLACE "\\" "\\\\" branch "${branch}")
string(REPLACE "\"" "\\\"" branch "${branch}")
set(content "// Generated at build time; do not edit.
#include \"ver/ver.h\"
namespace ver {
const char* const Version = \"${VERSION}\";
const char* const Time = \"${now}\";
const char* const BRANCH = \"${branch}\";
const char* const COMMIT = \"${COMMIT}\";
}  // namespace ver
")
set(old "")
if(EXISTS "${OUT_DIR}/ver_stamp.cpp")
  file(READ "${OUT_DIR}/ver_stamp.cpp" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT_DIR}/ver_stamp.cpp" "${content}")
endif()

# The programs' file version is the package's version with a fourth field
# of 0: MAJOR.MINOR.BUILD_NUMBER.0 (scripts/package.sh reads it back).
string(REPLACE "." "," FILE_VERSION_COMMAS "${VERSION}.${BUILD_NUMBER}.0")
set(FILE_VERSION "${VERSION}.${BUILD_NUMBER}.0")
foreach(template IN LISTS RC_TEMPLATES)
  get_filename_component(name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  configure_file("${template}" "${OUT_DIR}/${name}" @ONLY)
endforeach()
