#!/usr/bin/env bash
# The production release: the vendor's build of pellomar.exe and
# pellomar-start.exe, reproducible byte for byte, the package that installs
# them, the debug information that reads a failure report, and what a school
# needs to rebuild and check it, in one folder:
#   pellomar.exe  pellomar-start.exe  pellomar.msi  pellomar.debug
#   pellomar-task.xml  pellomar-release.env  BUILDINFO  SHA256SUMS
#
#   scripts/release.sh [--as BUILDINFO] SETTINGS_FILE [RELEASE_DIR]      (default build/release)
#
# The CMake build itself stays beside it, in RELEASE_DIR-build (configured
# afresh every time), for tests that run against this very build.
#
# SETTINGS_FILE holds NAME=VALUE lines of the vendor's values, at least
#   PELLOMAR_EXAM_KEY=...  PELLOMAR_BAN_APP_KEY=...  PELLOMAR_EXAM_SERVER=https://...
# and may set PELLOMAR_FETCH_TIMEOUT_S, PELLOMAR_ALLOWED_HOSTS,
# PELLOMAR_ALLOWED_ORIGINS, PELLOMAR_UNLOCK_VK, PELLOMAR_UNLOCK_FLAGS,
# PELLOMAR_UNLOCK_COUNT, and the package's PELLOMAR_PRODUCT_NAME and
# PELLOMAR_MANUFACTURER. Any other name is refused before anything is built:
# what makes the build a production one (no marker files, no test routes) is
# fixed by the release preset, not by a settings file. Keep the file out of
# version control, and the keys out of shell history (write it with an editor).
# The file is read as data, never run. Its lines travel with the release as
# pellomar-release.env (the keys are in the executable anyway): a school
# rebuilds with it.
#
# Signing: with PELLOMAR_SIGN_PFX (a PKCS#12 file) and
# PELLOMAR_SIGN_PASSWORD_FILE (a file holding its password) in the
# environment, both programs are signed before they are packaged, then the
# package, with osslsigncode; PELLOMAR_SIGN_TIMESTAMP_URL (an RFC 3161 time
# stamp server) is optional. The password is read from its file by
# osslsigncode itself: it is never on a command line and never printed.
#
# The work tree must be clean. What the programs carry of their build (the
# commit and branch the banner names, the build number of their file version,
# the build time, which is SOURCE_DATE_EPOCH, the commit's time) is recorded
# in BUILDINFO. --as BUILDINFO rebuilds a published release: it takes those
# texts from that file instead of from the checkout (which must stand at the
# commit it names), so a school's fresh clone at a detached HEAD builds the
# same bytes as the vendor's branch.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="usage: scripts/release.sh [--as BUILDINFO] SETTINGS_FILE [RELEASE_DIR]"
fail() { echo "release: $*" >&2; exit 2; }
as=""
if [ "${1:-}" = "--as" ]; then
  as=${2:?$usage}
  [ -r "$as" ] || fail "cannot read $as"
  shift 2
fi
settings=${1:?$usage}
dir=${2:-$ROOT/build/release}
[ -r "$settings" ] || fail "cannot read $settings"

VENDOR_SETTINGS=" PELLOMAR_EXAM_KEY PELLOMAR_BAN_APP_KEY PELLOMAR_EXAM_SERVER PELLOMAR_FETCH_TIMEOUT_S
  PELLOMAR_ALLOWED_HOSTS PELLOMAR_ALLOWED_ORIGINS PELLOMAR_UNLOCK_VK PELLOMAR_UNLOCK_FLAGS PELLOMAR_UNLOCK_COUNT "
PACKAGE_SETTINGS=" PELLOMAR_PRODUCT_NAME PELLOMAR_MANUFACTURER "

defs=()
names=()
lines=()
n=0
while IFS= read -r line || [ -n "$line" ]; do
  n=$((n + 1))
  line=${line%$'\r'}
  case "$line" in ''|'#'*) continue ;; esac
  [[ "$line" == *=* ]] || fail "$settings:$n: not a NAME=VALUE line"
  name=${line%%=*}
  value=${line#*=}
  if [[ "$VENDOR_SETTINGS" == *" $name "* ]]; then
    defs+=("-D$name=$value")
  elif [[ "$PACKAGE_SETTINGS" == *" $name "* ]]; then
    export "$name=$value"
  else
    fail "$settings:$n: $name is not a vendor setting; a release build fixes it (or it does not exist)"
  fi
  [[ " ${names[*]} " == *" $name "* ]] && fail "$settings:$n: $name is set twice"
  names+=("$name")
  lines+=("$line")
done <"$settings"

if [ -n "${PELLOMAR_SIGN_PFX:-}" ]; then
  [ -r "$PELLOMAR_SIGN_PFX" ] || fail "cannot read PELLOMAR_SIGN_PFX $PELLOMAR_SIGN_PFX"
  [ -r "${PELLOMAR_SIGN_PASSWORD_FILE:-}" ] || fail "PELLOMAR_SIGN_PFX is set: PELLOMAR_SIGN_PASSWORD_FILE must name a readable file"
fi

dirty=$(git -C "$ROOT" status --porcelain --untracked-files=normal)
[ -z "$dirty" ] || fail "the work tree has uncommitted changes; the banner names the HEAD commit, so a release is built from a clean checkout:
$dirty"

# The toolchain packages whose versions BUILDINFO records: those that make
# the bytes of the programs and the debug information (the compiler and its
# runtime, the assembler and linker, the headers and libraries, and CMake,
# which writes the compiler's command lines). make only runs those commands;
# wixl makes the package, which is not byte-identical between builds anyway,
# and osslsigncode the signature, which the school's check leaves out of
# what it compares: neither changes the programs, so neither is pinned.
TOOLCHAIN="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix gcc-mingw-w64-base
  gcc-mingw-w64-x86-64-posix-runtime binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev mingw-w64-common
  cmake libboost1.81-dev nlohmann-json3-dev"
installed_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "not installed"; }

"$ROOT/scripts/setup.sh" packages
commit=$(git -C "$ROOT" rev-parse HEAD)
if [ -n "$as" ]; then
  recorded() {  # NAME: the value of BUILDINFO's line "NAME VALUE"
    local v
    v=$(sed -n "s/^$1 //p" "$as" | head -1)
    [ -n "$v" ] || fail "$as has no line '$1'"
    echo "$v"
  }
  [ "$(recorded commit)" = "$commit" ] || fail "$as names commit $(recorded commit), but HEAD is $commit:
  git checkout --detach $(recorded commit)"
  branch=$(recorded branch)
  version=$(recorded version)
  SOURCE_DATE_EPOCH=$(recorded SOURCE_DATE_EPOCH)
  # Other toolchain versions build other bytes: say so before the build.
  for p in $TOOLCHAIN; do
    want=$(sed -n "s/^  $p //p" "$as")
    have=$(installed_version "$p")
    [ "$want" = "$have" ] || echo "release: $p is $have here, the release was built with $want; the programs may differ (BUILDINFO's install line installs that version)" >&2
  done
else
  branch=$(git -C "$ROOT" rev-parse --abbrev-ref HEAD)
  project=$(sed -n 's/^project(pellomar VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
  version="$project.$(git -C "$ROOT" rev-list --count HEAD)"
  SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct)
fi
[[ "$version" =~ ^[0-9]+\.[0-9]+\.([0-9]+)$ ]] || fail "the version '$version' is not MAJOR.MINOR.BUILD"
stamps=("-DPELLOMAR_STAMP_COMMIT=$commit" "-DPELLOMAR_STAMP_BRANCH=$branch" "-DPELLOMAR_BUILD_NUMBER=${BASH_REMATCH[1]}")
[[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH '$SOURCE_DATE_EPOCH' is not a number"
export SOURCE_DATE_EPOCH

# A fresh configuration every time: no value of an earlier build stays in the cache.
cmake_dir="${dir%/}-build"
cmake --preset release -B "$cmake_dir" --fresh "${defs[@]}" "${stamps[@]}" >/dev/null
cmake --build "$cmake_dir" --target pellomar pellomar-start -j"$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -rf "$dir"
mkdir -p "$dir"
cp "$cmake_dir/pellomar.exe" "$cmake_dir/pellomar-start.exe" "$cmake_dir/pellomar.debug" "$dir/"
# The settings as they were read, for the school's rebuild (comments dropped).
printf '%s\n' "${lines[@]}" >"$dir/pellomar-release.env"
# Task Scheduler reads and writes task definitions in UTF-16.
{ printf '\xff\xfe'; sed 's/encoding="UTF-8"/encoding="UTF-16"/' "$ROOT/deploy/pellomar-task.xml" |
  sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE; } >"$dir/pellomar-task.xml"

sign() {  # FILE: signed in place
  [ -n "${PELLOMAR_SIGN_PFX:-}" ] || return 0
  local args=(sign -pkcs12 "$PELLOMAR_SIGN_PFX" -readpass "$PELLOMAR_SIGN_PASSWORD_FILE" -h sha256
              -n "${PELLOMAR_PRODUCT_NAME:-Pellomar}")
  [ -z "${PELLOMAR_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$PELLOMAR_SIGN_TIMESTAMP_URL")
  osslsigncode "${args[@]}" -in "$1" -out "$work/signed" >"$work/sign.log" 2>&1 ||
    { cat "$work/sign.log" >&2; echo "release: signing $(basename "$1") failed" >&2; exit 1; }
  mv "$work/signed" "$1"
  echo "release: signed $(basename "$1")"
}
sign "$dir/pellomar.exe"
sign "$dir/pellomar-start.exe"
"$ROOT/scripts/package.sh" "$dir" "$dir/pellomar.msi"
sign "$dir/pellomar.msi"
# The signer's subject as osslsigncode shows it: the school's check requires
# this name on every signature.
signer=none
if [ -n "${PELLOMAR_SIGN_PFX:-}" ]; then
  signer=$(osslsigncode verify -in "$dir/pellomar.exe" 2>/dev/null |
           awk '/^Signer.s certificate:/ {s = 1} s && /Subject:/ {sub(/^[ \t]*Subject: */, ""); print; exit}') || true
  [ -n "$signer" ] || fail "cannot read the signer's subject of the signed pellomar.exe"
fi

{
  echo "commit $commit"
  echo "branch $branch"
  echo "version $version"
  echo "SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH"
  echo "settings ${names[*]}"
  echo "signed $([ -n "${PELLOMAR_SIGN_PFX:-}" ] && echo yes || echo no)"
  echo "signer $signer"
  echo "toolchain (Debian packages):"
  pinned=()
  for p in $TOOLCHAIN; do
    echo "  $p $(installed_version "$p")"
    pinned+=("$p=$(installed_version "$p")")
  done
  echo "install these versions (Debian 12, as root; a version the archive no longer has is on snapshot.debian.org):"
  echo "  apt-get install --allow-downgrades ${pinned[*]}"
} >"$dir/BUILDINFO"

(cd "$dir" && sha256sum pellomar.exe pellomar-start.exe pellomar.msi pellomar.debug pellomar-task.xml \
   pellomar-release.env BUILDINFO >SHA256SUMS)
echo "release: $dir"
cat "$dir/SHA256SUMS"
