#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 and libc++ (ASan + UBSan) and
# runs each for a bounded time: scripts/fuzz.sh [seconds per target, default 10]
# (libc++ because the portable code uses std::expected, which clang cannot
# take from this libstdc++; the libFuzzer runtime itself still needs libstdc++.)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_PER_TARGET="${1:-10}"
CXX="${FUZZ_CXX:-clang++-16}"
OUT="$ROOT/build/fuzz"
mkdir -p "$OUT/obj"
FLAGS=(-std=c++2b -stdlib=libc++ -g -O1 -fno-sanitize-recover=undefined -DBOOST_ASIO_NO_DEPRECATED -I"$ROOT/src")

# The code under test, built once into one archive; each target links what it uses.
SOURCES=("$ROOT"/src/base/*.cpp "$ROOT"/src/service/{form,json,logger,ip,context}.cpp
         "$ROOT"/src/checker/{url,banlist,scan,text,csv,forceclose}.cpp)
objects=()
for src in "${SOURCES[@]}"; do
  rel=${src#"$ROOT"/src/}
  obj="$OUT/obj/${rel//\//_}.o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find "$ROOT/src" -name '*.h' -newer "$obj" -print -quit)" ]; then
    "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done
rm -f "$OUT/libfuzzed.a"
ar rcs "$OUT/libfuzzed.a" "${objects[@]}"

for target in "$ROOT"/tests/fuzz/fuzz_*.cpp; do
  name=$(basename "$target" .cpp)
  "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer,address,undefined -Wl,--wrap=__cxa_throw \
    "$target" "$OUT/libfuzzed.a" -Wl,--no-as-needed,-lstdc++,--as-needed -o "$OUT/$name"
  mkdir -p "$OUT/corpus-$name"
  echo "fuzz: $name for ${SECONDS_PER_TARGET}s"
  "$OUT/$name" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 -print_final_stats=0 \
    "$OUT/corpus-$name" 2>"$OUT/$name.log" || { tail -40 "$OUT/$name.log"; exit 1; }
  grep -E '^(#[0-9]+ +DONE|Done)' "$OUT/$name.log" | tail -1 || true
done
