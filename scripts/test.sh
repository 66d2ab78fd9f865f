#!/usr/bin/env bash
# Sets everything up and runs every test: the native unit tests under ASan and
# UBSan, a bounded fuzzing run, the end-to-end tests of the real pellomar.exe under Wine, and the
# production build's checks.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
scripts/setup.sh native mingw-test
echo "== sanitizer instrumentation of the library"
scripts/check_sanitized.sh build/native
scripts/check_imports.sh build/mingw-test  # imports against scripts/imports-allowed.txt, Windows 7 SP1 at most
echo "== native unit tests (ASan + UBSan)"
ctest --preset native -j2
echo "== fuzzing the request texts, URLs, the banned list and tasklist CSV (bounded)"
scripts/fuzz.sh "${PELLOMAR_FUZZ_SECONDS:-10}"
echo "== the documents' settings and endpoint tables against the build and the routes"
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/docs
echo "== end-to-end tests under Wine"
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e "$@"
echo "== the production build: development defaults refused, two builds byte-identical"
scripts/check_release.sh
