#!/usr/bin/env bash
# Banned process scan: the service's own scan (EnumProcesses, then one process
# snapshot looked up by id), and the scan with the original-name lookup of
# PELLOMAR_MATCH_ORIGINAL_NAME (executable path and write time per process,
# version resources read once), beside the old way of one process snapshot
# per process (the cost grows with the square of the process count), at 50,
# 200 and 300 processes, under Wine. Usage: bench/scan_snapshots.sh [BUILD_DIR] [ROUNDS]
# BUILD_DIR is a MinGW build folder (default build/mingw); its target scan_bench
# (bench/scan_bench.cpp) is brought up to date through CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/mingw}
rounds=${2:-5}
[ -f "$build/CMakeCache.txt" ] || { echo "$build is not a build folder: cmake --preset mingw first" >&2; exit 1; }
cmake --build "$build" --target scan_bench >/dev/null
exe=$build/bench/scan_bench.exe

prefix=$(mktemp -d /tmp/pellomar-bench-XXXXXX)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() { wineserver -k 2>/dev/null || true; rm -rf "$prefix"; }
trap cleanup EXIT
(cd "$root" && /usr/bin/python3 -m tooling.prefix "$prefix")

echo "banned process scan, image-name lookup, Wine $(wine --version 2>/dev/null | sed 's/^wine-//'), $rounds scans each"
echo "processes  per-process snapshots      the scan    speed-up  the scan with original names  against the scan"
for n in 50 200 300; do
  wine "$exe" "$n" "$rounds" | tr -d '\r'
done
