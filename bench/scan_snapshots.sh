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
. "$root/bench/wine_program.sh"
wine_program "$build" scan_bench

echo "banned process scan, image-name lookup, Wine $(wine --version 2>/dev/null | sed 's/^wine-//'), $rounds scans each"
echo "processes  per-process snapshots      the scan    speed-up  the scan with original names  against the scan"
for n in 50 200 300; do
  wine "$exe" "$n" "$rounds" | tr -d '\r'
done
