#!/usr/bin/env bash
# The production build: pellomar.exe with the vendor's settings, reproducible
# byte for byte, in a folder of its own, with a SHA256SUMS file beside it.
#   scripts/release.sh SETTINGS_FILE [BUILD_DIR]
# SETTINGS_FILE holds NAME=VALUE lines of the build settings, at least
#   PELLOMAR_EXAM_KEY=...  PELLOMAR_BAN_APP_KEY=...  PELLOMAR_EXAM_SERVER=https://...
# and may set any other PELLOMAR_* setting of the README. Keep that file out
# of version control (and the keys out of shell history: write it with an
# editor, not with echo). The file is read as data, never run.
# The development defaults are refused, and so are the marker files: the
# production build ignores them. SOURCE_DATE_EPOCH is the commit's time, so
# two builds of one commit with the same settings give the same bytes.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
settings=${1:?usage: scripts/release.sh SETTINGS_FILE [BUILD_DIR]}
dir=${2:-$ROOT/build/release}
[ -r "$settings" ] || { echo "release: cannot read $settings" >&2; exit 2; }

defs=()
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%$'\r'}
  case "$line" in ''|'#'*) continue ;; esac
  name=${line%%=*}
  value=${line#*=}
  [[ "$name" =~ ^PELLOMAR_[A-Z0-9_]+$ ]] || { echo "release: $settings: not a PELLOMAR_ setting: ${name}" >&2; exit 2; }
  defs+=("-D$name=$value")
done <"$settings"

"$ROOT/scripts/setup.sh" packages
SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
# A fresh configuration every time: no value of an earlier build stays in the cache.
cmake --preset release -B "$dir" --fresh "${defs[@]}" >/dev/null
cmake --build "$dir" --target pellomar -j"$(nproc)"
(cd "$dir" && sha256sum pellomar.exe >SHA256SUMS)
echo "release: $dir/pellomar.exe"
cat "$dir/SHA256SUMS"
