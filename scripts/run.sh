#!/usr/bin/env bash
# Sets everything up and runs the service under Wine (default 127.0.0.1:50360).
# Arguments are passed on to pellomar.exe, e.g. scripts/run.sh -l 127.0.0.1:8080
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh" mingw prefix
export WINEPREFIX="${PELLOMAR_WINEPREFIX:-$ROOT/build/wineprefix}"
export WINEDEBUG=-all
exec wine "$ROOT/build/mingw/pellomar.exe" "$@"
