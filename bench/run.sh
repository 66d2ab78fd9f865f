#!/usr/bin/env bash
# The performance table: builds what it needs and prints one table of figures
# measured side by side in one run under Wine (loopback only, bounded).
#   bench/run.sh [--quick] [--no-plot] [--report]
#   --quick    1 s wrk runs, 10 s idle (a smoke run; the figures are noisier)
#   --no-plot  skip the canenter-against-processes plot (starts up to 300 processes)
#   --report   also build the test-only GET /fault build and list the functions
#              its failure report names
# Builds through CMake into build/bench/: mingw (the mingw preset: pellomar.exe,
# bench/bench_adapters.exe, bench/ceiling_server.exe, fixtures, and for
# --report fault/pellomar.exe) and native (the bench preset: bench/hook_bench,
# Google Benchmark).
# The plot goes to build/bench/canenter-processes.png.
# Refresh the committed plot: bench/run.sh, then cp build/bench/canenter-processes.png bench/ (bench/README.md).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
quick=0 plot=1 report=0
for a in "$@"; do
  case "$a" in
    --quick) quick=1 ;;
    --no-plot) plot=0 ;;
    --report) report=1 ;;
    *) echo "usage: bench/run.sh [--quick] [--no-plot] [--report]" >&2; exit 2 ;;
  esac
done
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

scripts/setup.sh packages   # Debian packages, wrk, libbenchmark-dev and python3-matplotlib among them

B=build/bench
cmake --preset mingw -B "$B/mingw" >/dev/null
targets=(pellomar bench_adapters ceiling_server fixture_checker_sleeper fixture_soak_handles)
[ "$report" = 1 ] && targets+=(pellomar_fault)   # $B/mingw/fault/pellomar.exe
cmake --build "$B/mingw" -j"$jobs" --target "${targets[@]}" >/dev/null
# The hook procedure natively, optimised as the release build is.
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$jobs" --target hook_bench >/dev/null

args=("$B/mingw" "$B/native/bench/hook_bench")
[ "$quick" = 1 ] && args+=(--seconds 1 --rounds 3 --idle 10 --requests 7)
[ "$plot" = 1 ] && args+=(--plot "$B/canenter-processes.png")
[ "$report" = 1 ] && args+=(--report "$B/mingw/fault")
exec /usr/bin/python3 -m bench.run "${args[@]}"
