#!/usr/bin/env bash
# Keeps the production build honest: a production configure with a development
# default fails naming the setting, two production builds of this commit in
# different folders give the same SHA-256, and the build ignores the marker
# files (run after the test build exists: its fixture programs are used).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
mkdir -p "$ROOT/build"
work=$(mktemp -d "$ROOT/build/release-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Made-up vendor values: what matters is that they are not the defaults.
cat >"$work/settings.env" <<'SETTINGS'
PELLOMAR_EXAM_KEY=check-key-12
PELLOMAR_BAN_APP_KEY=check-ban-1
PELLOMAR_EXAM_SERVER=https://exam.check.test
SETTINGS

if out=$(cmake --preset release -B "$work/dev" 2>&1); then
  echo "check_release: a production configure with the development defaults succeeded" >&2
  exit 1
fi
grep -q "PELLOMAR_EXAM_KEY is the development default" <<<"$out" ||
  { echo "check_release: the refusal does not name the setting:" >&2; echo "$out" >&2; exit 1; }

scripts/release.sh "$work/settings.env" "$work/a" >/dev/null
scripts/release.sh "$work/settings.env" "$work/b" >/dev/null
a=$(cut -d' ' -f1 "$work/a/SHA256SUMS")
b=$(cut -d' ' -f1 "$work/b/SHA256SUMS")
if [ "$a" != "$b" ]; then
  echo "check_release: two production builds differ: $a and $b" >&2
  cmp -l "$work/a/pellomar.exe" "$work/b/pellomar.exe" | head >&2 || true
  exit 1
fi
echo "check_release: development defaults refused; two builds in different folders give $a"

# The production build ignores the marker files and says so at start-up.
PELLOMAR_EXE="$work/a/pellomar.exe" PELLOMAR_FIXTURES="$ROOT/build/mingw-test/fixtures" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e/test_markers.py
