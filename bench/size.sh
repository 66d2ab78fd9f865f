#!/usr/bin/env bash
# The programs' sizes beside their budget: pellomar.exe of the mingw and the
# release presets, and pellomar-start.exe, each built through CMake into
# BUILD_ROOT/PRESET (default build/bench/size; the release preset with made-up
# vendor values: its configure refuses the development defaults).
#   bench/size.sh [--previous] [--map] [BUILD_ROOT]
#   --previous  also builds each preset with the flags used before (-O3, the
#               linker's duplicate check whole) into BUILD_ROOT/PRESET-previous
#               and prints those sizes beside
#   --map       also lists the largest contributors to pellomar.exe of the
#               mingw build (code and data per object file, from a linker map
#               of a second link of the same objects; debug sections left out)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
previous=0 map=0 B=build/bench/size
for a in "$@"; do
  case "$a" in
    --previous) previous=1 ;;
    --map) map=1 ;;
    -*) echo "usage: bench/size.sh [--previous] [--map] [BUILD_ROOT]" >&2; exit 2 ;;
    *) B=$a ;;
  esac
done
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))
budget=1572864   # 1.5 MiB, for pellomar.exe

vendor=(-DPELLOMAR_EXAM_KEY=size-bench-1 -DPELLOMAR_BAN_APP_KEY=size-bench1 -DPELLOMAR_EXAM_SERVER=https://exam.sizes.test)
previous_flags=("-DCMAKE_C_FLAGS_RELEASE=-O3 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS_RELEASE=)

build() {  # PRESET DIR [CMAKE ARGS...]
  local preset=$1 dir=$2
  shift 2
  local args=()
  if [ "$preset" = release ]; then args+=("${vendor[@]}"); fi
  cmake --preset "$preset" -B "$dir" -DPELLOMAR_LINK_CHECKS=OFF "${args[@]}" "$@" >/dev/null
  nice -n 5 cmake --build "$dir" -j"$jobs" --target pellomar pellomar-start >/dev/null
}

for preset in mingw release; do
  build "$preset" "$B/$preset"   # the presets' own flags
  if [ "$previous" = 1 ]; then build "$preset" "$B/$preset-previous" "${previous_flags[@]}"; fi
done

size() { stat -c %s "$1"; }
row() {  # PROGRAM PRESET BUDGET
  local program=$1 preset=$2 limit=$3 now before="" note=""
  now=$(size "$B/$preset/$program")
  if [ "$previous" = 1 ]; then before=$(size "$B/$preset-previous/$program"); fi
  if [ -n "$limit" ]; then
    if [ "$now" -le "$limit" ]; then note="within, $(( (limit - now) / 1024 )) KiB to spare"
    else note="OVER by $(( (now - limit) / 1024 )) KiB"; fi
  fi
  printf '| %-18s | %-7s | %9s | %9s | %9s | %s |\n' "$program" "$preset" "$(printf "%'d" "$now")" \
    "${before:+$(printf "%'d" "$before")}" "${limit:+$(printf "%'d" "$limit")}" "$note"
}

echo "sizes in bytes; $(x86_64-w64-mingw32-g++-posix --version | head -1); flags: the presets' (-Os), previous: -O3"
printf '| %-18s | %-7s | %9s | %9s | %9s | %s |\n' program preset now previous budget note
echo "|--------------------|---------|-----------|-----------|-----------|---|"
row pellomar.exe mingw "$budget"
row pellomar.exe release "$budget"
row pellomar-start.exe mingw ""
row pellomar-start.exe release ""
echo "debug information: pellomar.debug $(printf "%'d" "$(size "$B/release/pellomar.debug")") bytes (release)"

if [ "$map" = 1 ]; then
  # The same link again with a map: the objects of CMake's own link line.
  dir=$B/mingw
  line=$(grep -E '(g\+\+|c\+\+)' "$dir/CMakeFiles/pellomar.dir/link.txt" | head -1)
  (cd "$dir" && eval "${line/-o pellomar.exe/-o size-map.exe} -Wl,-Map=size-map.txt")
  python3 - "$dir/size-map.txt" <<'PY'
import collections, re, sys
lines = open(sys.argv[1]).read().split("\n")
start = next(i for i, l in enumerate(lines) if l.startswith("Linker script and memory map"))
per_object = collections.Counter()
section = None
for l in lines[start:]:
    whole = re.match(r"^ (\.\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", l)
    alone = re.match(r"^ (\.\S+)$", l)
    rest = re.match(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", l)
    if whole:
        name, size, obj = whole.groups()
    elif alone:
        section = alone.group(1)
        continue
    elif rest and section:
        name, (size, obj) = section, rest.groups()
    else:
        section = None
        continue
    section = None
    if name.startswith((".debug", ".gnu_debug")):
        continue
    per_object[obj.split("/")[-1]] += int(size, 16)
print("largest contributors to pellomar.exe (mingw), bytes of code and data:")
for obj, size in per_object.most_common(15):
    print(f"  {size:9,}  {obj}")
PY
  rm -f "$dir/size-map.exe" "$dir/size-map.txt"
fi
