#!/usr/bin/env bash
# Keeps the production release honest:
# - a production configure with a development default fails naming the setting;
# - scripts/release.sh refuses, before building anything, a settings file that
#   would weaken the build, and a work tree with uncommitted changes;
# - a release signed with a throwaway vendor certificate writes the eight
#   files with SHA256SUMS over them, BUILDINFO names the settings and never
#   their values, and the password shows nowhere; the programs' file version
#   is the package's version;
# - the school's check, the recipe block of docs/build-release.md run as it
#   stands (a fresh clone at the commit, in another folder, rebuilt with
#   release.sh --as BUILDINFO), passes on that release, and fails once one
#   byte of the signed pellomar.exe is flipped, whose calculated digest
#   changes where the signature's stored one does not;
# - the production build answers as it must in the markers, virtual machine
#   signals, canenter, forced close and exam lock suites (run after the test
#   build exists: its fixture programs are used).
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

# A throwaway signing certificate: the vendor's.
password="pw-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s' "$password" >"$work/password"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/vendor.key" -out "$work/vendor.crt" -days 2 \
  -subj "/CN=Pellomar check vendor" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
openssl pkcs12 -export -inkey "$work/vendor.key" -in "$work/vendor.crt" -out "$work/vendor.pfx" \
  -passout "file:$work/password"

out=$(PELLOMAR_SIGN_PFX="$work/vendor.pfx" PELLOMAR_SIGN_PASSWORD_FILE="$work/password" \
      scripts/release.sh "$work/settings.env" "$work/a" 2>&1) || { echo "$out" >&2; fail "the signed release failed"; }
grep -qF -- "$password" <<<"$out" && fail "the signing password appears in release.sh's output"

files=(pellomar.exe pellomar-start.exe pellomar.msi pellomar.debug pellomar-task.xml pellomar-release.env BUILDINFO)
for f in "${files[@]}" SHA256SUMS; do
  [ -s "$work/a/$f" ] || fail "the release folder lacks $f"
done
(cd "$work/a" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the release"
[ "$(wc -l <"$work/a/SHA256SUMS")" = "${#files[@]}" ] || fail "SHA256SUMS does not cover the ${#files[@]} other files"
grep -q "^settings PELLOMAR_EXAM_KEY PELLOMAR_BAN_APP_KEY PELLOMAR_EXAM_SERVER PELLOMAR_PRODUCT_NAME PELLOMAR_MANUFACTURER$" \
  "$work/a/BUILDINFO" || fail "BUILDINFO does not name the settings given"
grep -q "^commit $(git rev-parse HEAD)$" "$work/a/BUILDINFO" || fail "BUILDINFO does not name the commit"
grep -q "^branch $(git rev-parse --abbrev-ref HEAD)$" "$work/a/BUILDINFO" || fail "BUILDINFO does not name the branch"
grep -q "check-key-12\|check-ban-1" "$work/a/BUILDINFO" && fail "BUILDINFO holds a setting's value"
grep -q "g++-mingw-w64-x86-64-posix [0-9]" "$work/a/BUILDINFO" || fail "BUILDINFO lacks the toolchain's versions"
grep -q "^  apt-get install --allow-downgrades .*g++-mingw-w64-x86-64-posix=[0-9]" "$work/a/BUILDINFO" ||
  fail "BUILDINFO lacks the line that installs the toolchain's versions"
diff <(grep -v '^#' "$work/settings.env") "$work/a/pellomar-release.env" >/dev/null ||
  fail "pellomar-release.env is not the settings file's lines"
task=$(iconv -f UTF-16 -t UTF-8 "$work/a/pellomar-task.xml")
/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' "$work/a/pellomar-task.xml" &&
  grep -q "<GroupId>S-1-5-32-545</GroupId>" <<<"$task" ||
  fail "the release's task definition is not the UTF-16 form of deploy/pellomar-task.xml"
properties=$(msiinfo export "$work/a/pellomar.msi" Property | tr -d '\r')
grep -q "^Manufacturer	Check School Board" <<<"$properties" ||
  fail "the package's Manufacturer is not the release setting"
# One version everywhere: BUILDINFO's, the package's and both programs' file versions.
version=$(sed -n 's/^version //p' "$work/a/BUILDINFO")
[ "$version" = "$(sed -n 's/^project(pellomar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt).$(git rev-list --count HEAD)" ] ||
  fail "BUILDINFO's version '$version' is not the project's version and the commit count"
grep -q "^ProductVersion	$version$" <<<"$properties" || fail "the package's ProductVersion is not $version"
for f in pellomar.exe pellomar-start.exe; do
  got=$(/usr/bin/python3 -m tooling.file_version "$work/a/$f" | cut -d' ' -f1)
  [ "$got" = "$version.0" ] || fail "$f's file version is '$got', not $version.0"
done
echo "check_release: the release folder, BUILDINFO and version $version in the package and both programs"

# The school's check, exactly as docs/build-release.md gives it.
recipe=$(awk '/check_release.sh runs the next block/ {next_block = 1; next}
              next_block && /^```/ { if (inside) exit; inside = 1; next }
              inside' docs/build-release.md)
grep -qF -- '--as "$vendor/BUILDINFO"' <<<"$recipe" || fail "docs/build-release.md has no recipe block to run"
school_check() {  # VENDOR_DIR: the recipe's output; its status is the recipe's
  mkdir -p "$work/tmp"
  TMPDIR="$work/tmp" vendor="$1" cert="$work/vendor.crt" repo="$ROOT" bash -c "$recipe" 2>&1
}
out=$(school_check "$work/a") || { echo "$out" >&2; fail "the school's check fails on the vendor's release"; }
grep -q "^the release is the build of commit $(git rev-parse HEAD), signed by the vendor$" <<<"$out" ||
  { echo "$out" >&2; fail "the school's check did not end with its pass"; }
! grep -q "the programs may differ" <<<"$out" || fail "the rebuild found other toolchain versions on the same machine"
echo "check_release: the school's check passes: a fresh clone at the commit rebuilds the same digests and debug information"

# One flipped byte in the signed program: the recipe refuses it. The byte lies
# in the code, which the digest covers; osslsigncode's stored digest (the
# signature's) stays, the one it calculates from the file changes.
cp -r "$work/a" "$work/tampered"
/usr/bin/python3 - "$work/tampered/pellomar.exe" <<'PY'
import sys
p = sys.argv[1]
b = bytearray(open(p, "rb").read())
b[0x1000] ^= 0x01
open(p, "wb").write(b)
PY
calculated=$(grep '^calculated()' <<<"$recipe")
[ -n "$calculated" ] || fail "the recipe has no calculated() function"
eval "$calculated"
current() { osslsigncode verify -in "$1" 2>/dev/null | sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' || true; }
[ -n "$(current "$work/a/pellomar.exe")" ] && [ "$(current "$work/a/pellomar.exe")" = "$(current "$work/tampered/pellomar.exe")" ] ||
  fail "the stored digest changed with the flipped byte"
[ -n "$(calculated "$work/tampered/pellomar.exe")" ] &&
  [ "$(calculated "$work/a/pellomar.exe")" != "$(calculated "$work/tampered/pellomar.exe")" ] ||
  fail "the recipe's calculated digest did not change with the flipped byte"
if out=$(school_check "$work/tampered"); then
  echo "$out" >&2
  fail "the school's check passed a pellomar.exe with a flipped byte"
fi
grep -q "^pellomar.exe: the vendor's signature does not verify$" <<<"$out" ||
  { echo "$out" >&2; fail "the school's check failed on the flipped byte for another reason"; }
echo "check_release: one flipped byte in the signed pellomar.exe fails the school's check"

# The production build under the suites that matter, each case asserting what
# this build answers: the marker files ignored (and said so at start-up), the
# virtual machine signals judged, a renamed program found by its original
# name, the entry check, the forced close and the exam lock (the cases marked
# production; the test build runs them all).
PELLOMAR_EXE="$work/a-build/pellomar.exe" PELLOMAR_FIXTURES="$ROOT/build/mingw-test/fixtures" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider -m production tests/e2e/test_markers.py \
  tests/e2e/test_vm_signals.py tests/e2e/test_checker_canenter.py tests/e2e/test_checker_close.py \
  tests/e2e/test_exam_lock.py
