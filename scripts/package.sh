#!/usr/bin/env bash
# Builds pellomar.msi from a folder holding pellomar.exe and pellomar-start.exe,
# with wixl (Debian's msitools), from deploy/pellomar.wxs.
#   scripts/package.sh PROGRAM_DIR OUT_MSI [VERSION]
# VERSION is MAJOR.MINOR.BUILD; by default the project's version and, as the
# build number, the count of commits on HEAD, which grows with every commit on
# main, so a package of a later commit replaces an earlier one. ProductName and
# Manufacturer come from PELLOMAR_PRODUCT_NAME and PELLOMAR_MANUFACTURER
# (both "Pellomar" when unset).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src=${1:?usage: scripts/package.sh PROGRAM_DIR OUT_MSI [VERSION]}
out=${2:?usage: scripts/package.sh PROGRAM_DIR OUT_MSI [VERSION]}
version=${3:-}
if [ -z "$version" ]; then
  project=$(sed -n 's/^project(pellomar VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
  version="$project.$(git -C "$ROOT" rev-list --count HEAD)"
fi
[[ "$version" =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,5}$ ]] ||
  { echo "package: VERSION must be MAJOR.MINOR.BUILD (BUILD at most 65535), got '$version'" >&2; exit 2; }
name=${PELLOMAR_PRODUCT_NAME:-Pellomar}
maker=${PELLOMAR_MANUFACTURER:-Pellomar}
for v in "$name" "$maker"; do
  # Attribute values of the package source: no markup, no variable references.
  [[ "$v" =~ ^[A-Za-z0-9][A-Za-z0-9\ .,\'()+-]{0,62}$ ]] ||
    { echo "package: product name and manufacturer must be plain text of at most 63 characters, got '$v'" >&2; exit 2; }
done
for f in pellomar.exe pellomar-start.exe; do
  [ -f "$src/$f" ] || { echo "package: $src/$f is missing" >&2; exit 2; }
done
command -v wixl >/dev/null || "$ROOT/scripts/setup.sh" packages

# wixl reads the files named in the source from the folder it runs in.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src/pellomar.exe" "$src/pellomar-start.exe" "$ROOT/deploy/pellomar.wxs" "$work/"
out_abs=$(realpath -m "$out")
(cd "$work" && wixl -a x64 -D Version="$version" -D ProductName="$name" -D Manufacturer="$maker" \
   -o "$out_abs" pellomar.wxs 2>"$work/wixl.log") ||
  { cat "$work/wixl.log" >&2; exit 1; }
echo "package: $out ($name $version)"
