#!/usr/bin/env bash
# Keeps the production release honest:
# - a production configure with a development default fails naming the setting;
# - scripts/release.sh refuses, before building anything, a settings file that
#   would weaken the build, and a work tree with uncommitted changes;
# - a release signed with a throwaway vendor certificate writes the eight
#   files with SHA256SUMS over them, BUILDINFO names the settings and never
#   their values, and the password shows nowhere; the programs' file version
#   is the package's version;
# - BUILDINFO pins only the toolchain packages that make the programs' bytes,
#   at the versions scripts/setup.sh installs (the archive's candidates);
# - the school's check, the recipe block of docs/build-release.md run as it
#   stands (a fresh clone at the commit, in another folder, rebuilt with
#   release.sh --as BUILDINFO), passes on that release, and fails, naming
#   the file, once one byte of the signed pellomar.exe is flipped (whose
#   calculated digest changes where the signature's stored one does not),
#   once a file is signed by another certificate of the vendor's authority,
#   once the package carries a changed pellomar.exe and is signed again with
#   the vendor's own certificate, and once pellomar-task.xml is changed;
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

# A throwaway certificate authority, and two code-signing certificates it
# issued: the vendor's, and another customer's of the same common name.
password="pw-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s' "$password" >"$work/password"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.crt" -days 2 \
  -subj "/CN=Pellomar check authority" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
issue() {  # NAME SUBJECT: $work/NAME.pfx (with the password file's password)
  openssl req -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.csr" -subj "$2" 2>/dev/null
  openssl x509 -req -in "$work/$1.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
    -out "$work/$1.crt" -extfile <(printf 'keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n') 2>/dev/null
  openssl pkcs12 -export -inkey "$work/$1.key" -in "$work/$1.crt" -certfile "$work/ca.crt" -out "$work/$1.pfx" \
    -passout "file:$work/password"
}
signer="/CN=Pellomar check vendor/O=Check School Board"
issue vendor "$signer"
issue other "/CN=Pellomar check vendor/O=Another customer"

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
grep -qxF "signer $signer" "$work/a/BUILDINFO" || fail "BUILDINFO does not name the signer $signer"
grep -q "g++-mingw-w64-x86-64-posix [0-9]" "$work/a/BUILDINFO" || fail "BUILDINFO lacks the toolchain's versions"
# Pinned: what makes the programs' bytes, each at the version scripts/setup.sh
# installs on a fresh machine (the archive's candidate), so a school that
# follows the setup gets no false warning and the install line works.
pinned=$(sed -n '/^toolchain/,/^install/{s/^  \([^ ]*\) .*/\1/p}' "$work/a/BUILDINFO")
for p in wixl osslsigncode make; do
  grep -qx "$p" <<<"$pinned" && fail "BUILDINFO pins $p, which does not change the programs"
done
for p in $pinned; do
  want=$(sed -n "s/^  $p //p" "$work/a/BUILDINFO")
  candidate=$(apt-cache policy "$p" | sed -n 's/^ *Candidate: //p')
  [ "$want" = "$candidate" ] || fail "BUILDINFO pins $p $want, but scripts/setup.sh installs $candidate"
done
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
  TMPDIR="$work/tmp" vendor="$1" cert="$work/ca.crt" repo="$ROOT" signer="$signer" bash -c "$recipe" 2>&1
}
out=$(school_check "$work/a") || { echo "$out" >&2; fail "the school's check fails on the vendor's release"; }
grep -qxF "the release is the build of commit $(git rev-parse HEAD), signed by $signer" <<<"$out" ||
  { echo "$out" >&2; fail "the school's check did not end with its pass"; }
! grep -q "the programs may differ" <<<"$out" || fail "the rebuild found other toolchain versions on the same machine"
echo "check_release: the school's check passes: a fresh clone at the commit rebuilds the same digests and debug information"

# Each changed copy of the release has its SHA256SUMS written anew, as one
# who changes a file would write it.
resum() { (cd "$1" && sha256sum "${files[@]}" >SHA256SUMS); }
flip() {  # FILE: one byte in the code changed
  /usr/bin/python3 - "$1" <<'PY'
import sys
p = sys.argv[1]
b = bytearray(open(p, "rb").read())
b[0x1000] ^= 0x01
open(p, "wb").write(b)
PY
}
refused() {  # DIR LINE WHAT: the school's check fails on DIR with LINE (a grep pattern)
  local out
  if out=$(school_check "$1"); then
    echo "$out" >&2
    fail "the school's check passed $3"
  fi
  grep -q -- "$2" <<<"$out" || { echo "$out" >&2; fail "the school's check failed on $3 for another reason"; }
  echo "check_release: the school's check fails on $3"
}

# One flipped byte in the signed program: the recipe refuses it. The byte lies
# in the code, which the digest covers; osslsigncode's stored digest (the
# signature's) stays, the one it calculates from the file changes.
cp -r "$work/a" "$work/tampered"
flip "$work/tampered/pellomar.exe"
resum "$work/tampered"
calculated=$(grep '^calculated()' <<<"$recipe")
[ -n "$calculated" ] || fail "the recipe has no calculated() function"
eval "$calculated"
current() { osslsigncode verify -in "$1" 2>/dev/null | sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' || true; }
[ -n "$(current "$work/a/pellomar.exe")" ] && [ "$(current "$work/a/pellomar.exe")" = "$(current "$work/tampered/pellomar.exe")" ] ||
  fail "the stored digest changed with the flipped byte"
[ -n "$(calculated "$work/tampered/pellomar.exe")" ] &&
  [ "$(calculated "$work/a/pellomar.exe")" != "$(calculated "$work/tampered/pellomar.exe")" ] ||
  fail "the recipe's calculated digest did not change with the flipped byte"
refused "$work/tampered" "^pellomar.exe: the vendor's signature does not verify$" "one flipped byte in the signed pellomar.exe"

# Signed again by another customer of the vendor's authority: the signature
# verifies against the authority; the subject is not the vendor's.
cp -r "$work/a" "$work/other-signer"
osslsigncode remove-signature -in "$work/a/pellomar.exe" -out "$work/unsigned.exe" >/dev/null
rm "$work/other-signer/pellomar.exe"
osslsigncode sign -pkcs12 "$work/other.pfx" -readpass "$work/password" -h sha256 -in "$work/unsigned.exe" \
  -out "$work/other-signer/pellomar.exe" >/dev/null
osslsigncode verify -CAfile "$work/ca.crt" -in "$work/other-signer/pellomar.exe" >/dev/null 2>&1 ||
  fail "the other customer's signature does not verify against the authority"
resum "$work/other-signer"
refused "$work/other-signer" "^pellomar.exe: signed by '/CN=Pellomar check vendor/O=Another customer', not by the vendor" \
  "a pellomar.exe signed by another certificate of the same authority"

# A package of a changed pellomar.exe, signed with the vendor's own
# certificate: its signature verifies and names the vendor.
mkdir "$work/changed-programs"
cp "$work/a/pellomar.exe" "$work/a/pellomar-start.exe" "$work/changed-programs/"
flip "$work/changed-programs/pellomar.exe"
cp -r "$work/a" "$work/changed-package"
PELLOMAR_PRODUCT_NAME="Pellomar Check" PELLOMAR_MANUFACTURER="Check School Board" \
  scripts/package.sh "$work/changed-programs" "$work/changed.msi" >/dev/null
rm "$work/changed-package/pellomar.msi"
osslsigncode sign -pkcs12 "$work/vendor.pfx" -readpass "$work/password" -h sha256 -in "$work/changed.msi" \
  -out "$work/changed-package/pellomar.msi" >/dev/null
resum "$work/changed-package"
refused "$work/changed-package" "^pellomar.msi: its PellomarExe[A-Za-z]* (pellomar.exe) is not the verified pellomar.exe$" \
  "a package re-signed by the vendor's certificate with a changed pellomar.exe inside"

# The elevated task definition changed (it is signed by nobody).
cp -r "$work/a" "$work/changed-task"
{ printf '\xff\xfe'; iconv -f UTF-16 -t UTF-8 "$work/a/pellomar-task.xml" | sed 's/HighestAvailable/LeastPrivilege/' |
  iconv -f UTF-8 -t UTF-16LE; } >"$work/changed-task/pellomar-task.xml"
! cmp -s "$work/a/pellomar-task.xml" "$work/changed-task/pellomar-task.xml" || fail "the task definition did not change"
resum "$work/changed-task"
refused "$work/changed-task" "^pellomar-task.xml: not the task definition of commit $(git rev-parse HEAD)$" \
  "a changed pellomar-task.xml"

# The production build under the suites that matter, each case asserting what
# this build answers: the marker files ignored (and said so at start-up), the
# virtual machine signals judged, a renamed program found by its original
# name, the entry check, the forced close and the exam lock (the cases marked
# production; the test build runs them all).
PELLOMAR_EXE="$work/a-build/pellomar.exe" PELLOMAR_FIXTURES="$ROOT/build/mingw-test/fixtures" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider -m production tests/e2e/test_markers.py \
  tests/e2e/test_vm_signals.py tests/e2e/test_checker_canenter.py tests/e2e/test_checker_close.py \
  tests/e2e/test_exam_lock.py
