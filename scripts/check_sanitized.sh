#!/usr/bin/env bash
# Fails when an object file of the portable libraries (the service's layers
# and the launcher's rules) was built without AddressSanitizer: every one must
# reference __asan_ symbols.
#   scripts/check_sanitized.sh [build directory, default build/native]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/native}"
# Objects whose source is gone (left by an earlier layout of the tree) are not
# part of the library any more.
objects=()
for lib in base service checker exam diagnose ver pellomar_start_core; do
  DIR="$BUILD/CMakeFiles/$lib.dir"
  n=${#objects[@]}
  while IFS= read -r o; do
    src="${o#"$DIR"/}"
    src="${src%.o}"
    [ -e "$ROOT/$src" ] || [ -e "$BUILD/$src" ] && objects+=("$o")
  done < <(find "$DIR" -name '*.o' 2>/dev/null | sort)
  if ((${#objects[@]} == n)); then
    echo "check_sanitized: no object files under $DIR" >&2
    exit 1
  fi
done
missing=0
for o in "${objects[@]}"; do
  # grep reads all of nm's output (with -q, nm could die of a broken pipe)
  if ! nm "$o" | grep '__asan_' >/dev/null; then
    echo "check_sanitized: ${o#"$BUILD"/} has no AddressSanitizer instrumentation" >&2
    missing=1
  fi
done
((missing == 0)) || exit 1
echo "check_sanitized: ${#objects[@]} library objects instrumented"
