#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time: scripts/fuzz.sh [seconds per target, default 20]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_PER_TARGET="${1:-20}"
OUT="$ROOT/build/fuzz"
mkdir -p "$OUT"
SOURCES=("$ROOT"/src/service/{form,json,logger,context}.cpp "$ROOT"/src/base/{output,platform_posix,utf8,ascii}.cpp)
for target in "$ROOT"/tests/fuzz/fuzz_*.cpp; do
  name=$(basename "$target" .cpp)
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -DBOOST_ASIO_NO_DEPRECATED -I"$ROOT/src" -Wl,--wrap=__cxa_throw \
    "$target" "${SOURCES[@]}" -o "$OUT/$name"
  mkdir -p "$OUT/corpus-$name"
  echo "fuzz: $name for ${SECONDS_PER_TARGET}s"
  "$OUT/$name" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 -print_final_stats=0 \
    "$OUT/corpus-$name" 2>"$OUT/$name.log" || { tail -40 "$OUT/$name.log"; exit 1; }
  grep -E '^(#[0-9]+ +DONE|Done)' "$OUT/$name.log" | tail -1 || true
done
