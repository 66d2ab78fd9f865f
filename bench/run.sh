#!/usr/bin/env bash
# The performance table: builds what it needs and prints one table of figures
# measured side by side in one run under Wine (loopback only, bounded).
#   bench/run.sh [--quick] [--no-plot] [--report]
#   --quick    1 s wrk runs, 10 s idle (a smoke run; the figures are noisier)
#   --no-plot  skip the canenter-against-processes plot (starts up to 300 processes)
#   --report   also build the test-only GET /fault build and list the functions
#              its failure report names
# Builds into build/bench/: mingw (pellomar.exe of the mingw preset,
# bench_adapters.exe, fixtures), hook_bench (native, Google Benchmark), fault.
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
cmake --preset mingw -B "$B/mingw" -DPELLOMAR_BENCH=ON >/dev/null
cmake --build "$B/mingw" -j"$jobs" --target pellomar bench_adapters fixture_checker_sleeper fixture_soak_handles >/dev/null
if [ "$report" = 1 ]; then
  cmake --preset mingw -B "$B/fault" -DPELLOMAR_FAULT_ROUTE=ON >/dev/null
  cmake --build "$B/fault" -j"$jobs" --target pellomar >/dev/null
fi
# The hook procedure natively, optimised as the release build is.
mkdir -p "$B/hook_bench"
hook_srcs=(bench/hook_bench.cpp src/exam/winkey.cpp src/base/*.cpp)
if [ ! -x "$B/hook_bench/hook_bench" ] || [ -n "$(find "${hook_srcs[@]}" src/exam/*.h src/base/*.h -newer "$B/hook_bench/hook_bench")" ]; then
  g++ -std=c++23 -O2 -DNDEBUG -Wall -Wextra -Werror -Isrc "${hook_srcs[@]}" -Wl,--wrap=__cxa_throw \
    -lbenchmark -lpthread -o "$B/hook_bench/hook_bench"
fi

args=("$B/mingw" "$B/hook_bench/hook_bench")
[ "$quick" = 1 ] && args+=(--seconds 1 --rounds 3 --idle 10 --requests 7)
[ "$plot" = 1 ] && args+=(--plot "$B/canenter-processes.png")
[ "$report" = 1 ] && args+=(--report "$B/fault")
exec /usr/bin/python3 bench/run.py "${args[@]}"
