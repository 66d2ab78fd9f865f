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
. "$root/bench/wine_program.sh"
wine_program "$build" bench_vm_signals

echo "virtual machine check signals, Wine $(wine --version 2>/dev/null | sed 's/^wine-//'), median of $rounds rounds"
wine "$exe" "$rounds" | tr -d '\r'
