#!/usr/bin/env bash
# Runs tests again and again beside CPU hogs, as on a busy machine:
#   scripts/stress.sh [-n RUNS] [-j HOGS] [PYTEST ARGS...]
# e.g. scripts/stress.sh -n 50 tests/e2e/test_checker_close.py::test_wininfo_under_one_cpu
#      scripts/stress.sh -n 3 --full     (the whole test command, three times)
# Stops at the first failing run; the hogs end with the script.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
runs=10 hogs=2
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=$2; shift 2 ;;
    -j) hogs=$2; shift 2 ;;
    *) break ;;
  esac
done
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
for _ in $(seq "$hogs"); do
  ( while :; do :; done ) &
  pids+=($!)
done
for i in $(seq "$runs"); do
  start=$(date +%s)
  if [ "${1:-}" = --full ]; then
    bash scripts/test.sh >"build/stress-run-$i.log" 2>&1 || { echo "run $i: FAILED (build/stress-run-$i.log)"; exit 1; }
  else
    /usr/bin/python3 -m pytest -q -p no:cacheprovider "$@" >"build/stress-run-$i.log" 2>&1 ||
      { echo "run $i: FAILED (build/stress-run-$i.log)"; exit 1; }
  fi
  echo "run $i: passed in $(( $(date +%s) - start )) s"
done
echo "$runs passed, 0 failed"
