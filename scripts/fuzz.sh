#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with the fuzz preset (clang 16 and
# libc++, ASan + UBSan) and runs each for a bounded time:
#   scripts/fuzz.sh [seconds per target, default 10]
# PELLOMAR_FUZZ_BUILD names another build folder (default build/fuzz, where
# the corpora stay between runs).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
SECONDS_PER_TARGET="${1:-10}"
OUT="${PELLOMAR_FUZZ_BUILD:-$ROOT/build/fuzz}"
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

cmake --preset fuzz -B "$OUT" >/dev/null
cmake --build "$OUT" -j"$jobs" --target fuzz >/dev/null

for target in tests/fuzz/fuzz_*.cpp; do
  name=$(basename "$target" .cpp)
  mkdir -p "$OUT/corpus-$name"
  echo "fuzz: $name for ${SECONDS_PER_TARGET}s"
  "$OUT/$name" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 -print_final_stats=0 \
    "$OUT/corpus-$name" 2>"$OUT/$name.log" || { tail -40 "$OUT/$name.log"; exit 1; }
  grep -E '^(#[0-9]+ +DONE|Done)' "$OUT/$name.log" | tail -1 || true
done
