#!/usr/bin/env bash
# Fails when BUILD_DIR/pellomar.exe or BUILD_DIR/pellomar-start.exe imports a
# function that scripts/imports-allowed.txt does not list, or when the list
# allows a function newer than Windows 7 SP1.
#   scripts/check_imports.sh BUILD_DIR
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:?usage: scripts/check_imports.sh BUILD_DIR}"
LIST="$ROOT/scripts/imports-allowed.txt"
OBJDUMP="${OBJDUMP:-x86_64-w64-mingw32-objdump}"

# The import tables as DLL!Function (DLL names upper-cased, as Windows
# compares them; an import by ordinal as DLL!#N).
read_imports() {
  "$OBJDUMP" -p "$1" | awk '
  /^The Import Tables/ { on = 1; next }
  on && /^The / { on = 0 }
  on && /DLL Name:/ { dll = toupper($3); next }
  on && dll != "" && /^\t[0-9a-f]+\t/ { print dll "!" (NF >= 3 ? $3 : "#" $2) }
' | sort -u
}

# The list: entries with a version no newer than Windows 7 SP1.
status=0
bad_versions="$(awk '!/^#/ && NF { v = $0; sub(/^[^ \t]+[ \t]+/, "", v);
  if (v !~ /^Windows (2000|XP|Vista|7|7 SP1)$/) print "  " $1 " (" v ")" }' "$LIST")"
if [[ -n "$bad_versions" ]]; then
  echo "check_imports: entries newer than Windows 7 SP1 or without a version in $LIST:" >&2
  echo "$bad_versions" >&2
  status=1
fi
allowed="$(awk '!/^#/ && NF { split($1, p, "!"); print toupper(p[1]) "!" p[2] }' "$LIST" | sort -u)"

for EXE in "$BUILD_DIR/pellomar.exe" "$BUILD_DIR/pellomar-start.exe"; do
  [[ -f "$EXE" ]] || { echo "check_imports: $EXE not found" >&2; exit 1; }
  imports="$(read_imports "$EXE")"
  [[ -n "$imports" ]] || { echo "check_imports: no imports read from $EXE" >&2; exit 1; }
  unlisted="$(comm -23 <(echo "$imports") <(echo "$allowed"))"
  if [[ -n "$unlisted" ]]; then
    echo "check_imports: $EXE imports functions not in $LIST:" >&2
    sed 's/^/  /' <<<"$unlisted" >&2
    echo "Load an entry point newer than Windows 7 at run time by name, with a fallback;" >&2
    echo "list an older one with its documented minimum Windows version." >&2
    status=1
  else
    echo "check_imports: $(basename "$EXE"): $(wc -l <<<"$imports") imports, all listed"
  fi
done
exit $status
