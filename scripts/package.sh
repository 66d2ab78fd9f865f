#!/usr/bin/env bash
# Builds pellomar.msi from a folder holding pellomar.exe and pellomar-start.exe,
# with wixl (Debian's msitools), from deploy/pellomar.wxs.
#   scripts/package.sh PROGRAM_DIR OUT_MSI
# The package's version is the programs' file version, MAJOR.MINOR.BUILD.0
# (the build stamps it: BUILD is the count of commits on the built commit,
# which grows with every commit on main), without its fourth field; the two
# programs must carry the same one. A package replaces any installed one of
# the same or a lower version. ProductName and Manufacturer come from
# PELLOMAR_PRODUCT_NAME and PELLOMAR_MANUFACTURER (both "Pellomar" when unset).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src=${1:?usage: scripts/package.sh PROGRAM_DIR OUT_MSI}
out=${2:?usage: scripts/package.sh PROGRAM_DIR OUT_MSI}
fail() { echo "package: $*" >&2; exit 2; }
for f in pellomar.exe pellomar-start.exe; do
  [ -f "$src/$f" ] || fail "$src/$f is missing"
done
versions=$(PYTHONPATH="$ROOT" /usr/bin/python3 -m tooling.file_version "$src/pellomar.exe" "$src/pellomar-start.exe") ||
  fail "cannot read the programs' file versions"
file_version=$(head -1 <<<"$versions" | cut -d' ' -f1)
[ "$(cut -d' ' -f1 <<<"$versions" | sort -u | wc -l)" = 1 ] || fail "the programs' file versions differ:
$versions"
[[ "$file_version" =~ ^([0-9]{1,3}\.[0-9]{1,3}\.([0-9]{1,5}))\.0$ ]] && [ "${BASH_REMATCH[2]}" -le 65534 ] ||
  fail "the file version must be MAJOR.MINOR.BUILD.0 with BUILD at most 65534, got '$file_version'"
version=${BASH_REMATCH[1]}
# The first version the package does not replace (wixl cannot write an
# inclusive upper bound): the next build number.
below="${version%.*}.$((${version##*.} + 1))"
name=${PELLOMAR_PRODUCT_NAME:-Pellomar}
maker=${PELLOMAR_MANUFACTURER:-Pellomar}
for v in "$name" "$maker"; do
  # Attribute values of the package source: no markup, no variable references.
  [[ "$v" =~ ^[A-Za-z0-9][A-Za-z0-9\ .,\'()+-]{0,62}$ ]] ||
    fail "product name and manufacturer must be plain text of at most 63 characters, got '$v'"
done
command -v wixl >/dev/null || "$ROOT/scripts/setup.sh" packages

# wixl reads the files named in the source from the folder it runs in.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src/pellomar.exe" "$src/pellomar-start.exe" "$work/"
# What wixl cannot write (a component's condition, the features' migration,
# a secure property) is taken out of the source and set in the built tables.
/usr/bin/python3 "$ROOT/deploy/wixl_extras.py" strip "$ROOT/deploy/pellomar.wxs" "$work/pellomar.wxs"
out_abs=$(realpath -m "$out")
(cd "$work" && wixl -a x64 -D Version="$version" -D UpgradeBelow="$below" -D ProductName="$name" -D Manufacturer="$maker" \
   -o "$work/pellomar.msi" pellomar.wxs 2>"$work/wixl.log") ||
  { cat "$work/wixl.log" >&2; exit 1; }
/usr/bin/python3 "$ROOT/deploy/wixl_extras.py" apply "$ROOT/deploy/pellomar.wxs" "$work/pellomar.msi" ||
  fail "setting what wixl cannot write failed"
mv "$work/pellomar.msi" "$out_abs"
echo "package: $out ($name $version)"
