#!/usr/bin/env bash
# Keeps the production release honest:
# - a production configure with a development default fails naming the setting;
# - scripts/release.sh refuses, before building anything, a settings file that
#   would weaken the build, and a work tree with uncommitted changes;
# - a release signed with a throwaway certificate writes the seven files with
#   SHA256SUMS over them, BUILDINFO names the settings and never their values,
#   and the password shows nowhere;
# - the signed programs and package verify against that certificate, and a
#   second, unsigned release of this commit built in another folder, signed
#   with another certificate, has the same Authenticode digests (the check a
#   school makes) and the same debug information;
# - the production build ignores the marker files and judges the virtual
#   machine signals (run after the test build exists: its fixture programs are used).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
mkdir -p "$ROOT/build"
work=$(mktemp -d "$ROOT/build/release-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "check_release: $*" >&2; exit 1; }

# Made-up vendor values: what matters is that they are not the defaults.
cat >"$work/settings.env" <<'SETTINGS'
PELLOMAR_EXAM_KEY=check-key-12
PELLOMAR_BAN_APP_KEY=check-ban-1
PELLOMAR_EXAM_SERVER=https://exam.check.test
PELLOMAR_PRODUCT_NAME=Pellomar Check
PELLOMAR_MANUFACTURER=Check School Board
SETTINGS

if out=$(cmake --preset release -B "$work/dev" 2>&1); then
  fail "a production configure with the development defaults succeeded"
fi
grep -q "PELLOMAR_EXAM_KEY is the development default" <<<"$out" ||
  { echo "$out" >&2; fail "the refusal does not name the setting"; }

# Settings that would weaken the build are refused at once, naming the line.
for weakening in PELLOMAR_MARKERS=ON PELLOMAR_PRODUCTION=OFF PELLOMAR_FAULT_ROUTE=ON PELLOMAR_SANITIZE=ON; do
  { cat "$work/settings.env"; echo "$weakening"; } >"$work/weak.env"
  if out=$(timeout 20 scripts/release.sh "$work/weak.env" "$work/weak" 2>&1); then
    fail "release.sh accepted $weakening"
  fi
  grep -q "weak.env:6: ${weakening%%=*} is not a vendor setting" <<<"$out" ||
    { echo "$out" >&2; fail "the refusal of $weakening does not name the line"; }
  [ ! -e "$work/weak-build" ] || fail "release.sh began a build before refusing $weakening"
done
# A work tree with uncommitted changes is refused (in a clone of this commit).
git clone -q "$ROOT" "$work/clone"
touch "$work/clone/uncommitted.txt"
if out=$(timeout 20 "$work/clone/scripts/release.sh" "$work/settings.env" "$work/dirty" 2>&1); then
  fail "release.sh accepted a work tree with uncommitted changes"
fi
grep -q "uncommitted changes" <<<"$out" || { echo "$out" >&2; fail "the dirty-tree refusal does not say why"; }
echo "check_release: development defaults, weakening settings and a dirty work tree refused"

# Throwaway signing certificates: the vendor's and a school's.
password="pw-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s' "$password" >"$work/password"
for who in vendor school; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$who.key" -out "$work/$who.crt" -days 2 \
    -subj "/CN=Pellomar check $who" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
  openssl pkcs12 -export -inkey "$work/$who.key" -in "$work/$who.crt" -out "$work/$who.pfx" \
    -passout "file:$work/password"
done

out=$(PELLOMAR_SIGN_PFX="$work/vendor.pfx" PELLOMAR_SIGN_PASSWORD_FILE="$work/password" \
      scripts/release.sh "$work/settings.env" "$work/a" 2>&1) || { echo "$out" >&2; fail "the signed release failed"; }
grep -qF -- "$password" <<<"$out" && fail "the signing password appears in release.sh's output"
scripts/release.sh "$work/settings.env" "$work/b" >/dev/null

for f in pellomar.exe pellomar-start.exe pellomar.msi pellomar.debug pellomar-task.xml BUILDINFO SHA256SUMS; do
  [ -s "$work/a/$f" ] || fail "the release folder lacks $f"
done
(cd "$work/a" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the release"
[ "$(wc -l <"$work/a/SHA256SUMS")" = 6 ] || fail "SHA256SUMS does not cover the six other files"
grep -q "^settings PELLOMAR_EXAM_KEY PELLOMAR_BAN_APP_KEY PELLOMAR_EXAM_SERVER PELLOMAR_PRODUCT_NAME PELLOMAR_MANUFACTURER$" \
  "$work/a/BUILDINFO" || fail "BUILDINFO does not name the settings given"
grep -q "^commit $(git rev-parse HEAD)$" "$work/a/BUILDINFO" || fail "BUILDINFO does not name the commit"
grep -q "check-key-12\|check-ban-1" "$work/a/BUILDINFO" && fail "BUILDINFO holds a setting's value"
grep -q "g++-mingw-w64-x86-64-posix [0-9]" "$work/a/BUILDINFO" || fail "BUILDINFO lacks the toolchain's versions"
task=$(iconv -f UTF-16 -t UTF-8 "$work/a/pellomar-task.xml")
/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' "$work/a/pellomar-task.xml" &&
  grep -q "<GroupId>S-1-5-32-545</GroupId>" <<<"$task" ||
  fail "the release's task definition is not the UTF-16 form of deploy/pellomar-task.xml"
properties=$(msiinfo export "$work/a/pellomar.msi" Property)
grep -q "^Manufacturer	Check School Board" <<<"$properties" ||
  fail "the package's Manufacturer is not the release setting"

digest() {  # the Authenticode digest osslsigncode reads from a signed file
  # (verify itself fails without the signer's certificate trusted: only the digest is wanted here)
  { osslsigncode verify -in "$1" 2>/dev/null || true; } | sed -n 's/^Current message digest *: *\([0-9A-Fa-f]*\).*/\1/p' | head -1
}
for f in pellomar.exe pellomar-start.exe pellomar.msi; do
  osslsigncode verify -CAfile "$work/vendor.crt" -in "$work/a/$f" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "$f does not verify against the signing certificate"; }
done
for f in pellomar.exe pellomar-start.exe; do
  osslsigncode sign -pkcs12 "$work/school.pfx" -readpass "$work/password" -h sha256 \
    -in "$work/b/$f" -out "$work/b/$f.school" >/dev/null
  vendor=$(digest "$work/a/$f")
  school=$(digest "$work/b/$f.school")
  [ -n "$vendor" ] && [ "$vendor" = "$school" ] ||
    fail "$f: the vendor's digest '$vendor' differs from the school's rebuild '$school'"
  echo "check_release: $f: the same Authenticode digest from two builds and two signers: $vendor"
done
cmp -s "$work/a/pellomar.debug" "$work/b/pellomar.debug" || fail "the two builds' debug information differs"

# The production build ignores the marker files and says so at start-up,
# finds a renamed program by its version resource's original name, and judges
# the virtual machine signals (a guest's CPU answers vm, naming the signal).
PELLOMAR_EXE="$work/a-build/pellomar.exe" PELLOMAR_FIXTURES="$ROOT/build/mingw-test/fixtures" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e/test_markers.py \
  tests/e2e/test_checker_canenter.py::test_a_renamed_program_is_found_by_its_original_name \
  tests/e2e/test_vm_signals.py
