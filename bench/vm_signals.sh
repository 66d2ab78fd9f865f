#!/usr/bin/env bash
# The virtual machine check's added signals (CPUID, SMBIOS, ACPI, PCI devices)
# beside its WMI query, under Wine, in a prefix of its own.
#   bench/vm_signals.sh [BUILD_DIR] [ROUNDS]
# BUILD_DIR is a MinGW build folder (default build/mingw); its target
# bench_vm_signals (bench/vm_signals.cpp) is brought up to date through CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/mingw}
rounds=${2:-20}
[ -f "$build/CMakeCache.txt" ] || { echo "$build is not a build folder: cmake --preset mingw first" >&2; exit 1; }
cmake --build "$build" --target bench_vm_signals >/dev/null
exe=$build/bench/bench_vm_signals.exe

prefix=$(mktemp -d /tmp/pellomar-bench-XXXXXX)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() { wineserver -k 2>/dev/null || true; rm -rf "$prefix"; }
trap cleanup EXIT
(cd "$root" && /usr/bin/python3 -m tooling.prefix "$prefix")

echo "virtual machine check signals, Wine $(wine --version 2>/dev/null | sed 's/^wine-//'), median of $rounds rounds"
wine "$exe" "$rounds" | tr -d '\r'
