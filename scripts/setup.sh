#!/usr/bin/env bash
# Sets up a Debian 12 machine (as root) for building and running Pellomar:
# installs the Debian packages that are missing, builds the requested presets
# and makes the project's own Wine prefix. Safe to run again; it only does
# what is not done yet.
#   scripts/setup.sh [mingw] [mingw-test] [native] [prefix] [packages]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

PACKAGES=(
  git ca-certificates openssl curl procps
  g++ make cmake googletest libgtest-dev libgmock-dev clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  libboost1.81-dev nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64 fonts-wine xvfb xauth xfonts-base xdotool
  python3 python3-pytest chromium
  wrk libbenchmark-dev python3-matplotlib
  wixl msitools osslsigncode
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    # A fresh cloud machine may be running its own package upgrades at boot:
    # wait for the package manager's locks (up to 10 minutes) instead of failing.
    apt_waiting $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt_waiting $sudo apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null
  fi
}

# Runs an apt-get command, again every 10 s while another process holds apt's
# or dpkg's lock, for at most 10 minutes.
apt_waiting() {
  local log rc
  log=$(mktemp)
  for _ in $(seq 60); do
    rc=0
    "$@" -o DPkg::Lock::Timeout=10 2>"$log" || rc=$?
    if [ "$rc" = 0 ] || ! grep -q -i "could not get lock\|unable to lock\|is another process using it" "$log"; then
      cat "$log" >&2
      rm -f "$log"
      return "$rc"
    fi
    echo "setup: waiting for another package manager to finish" >&2
    sleep 10
  done
  cat "$log" >&2
  rm -f "$log"
  return 1
}

build() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)"
}

# The project's own Wine prefix (never ~/.wine).
export WINEPREFIX="${PELLOMAR_WINEPREFIX:-$ROOT/build/wineprefix}"
export WINEDEBUG=-all
make_prefix() {
  if [ ! -f "$WINEPREFIX/.pellomar-ready" ]; then
    echo "setup: making the Wine prefix $WINEPREFIX"
    # As on a physical console: the console session is the session Wine runs
    # its desktop programs in (1), so the remote-session probe sees a local session.
    /usr/bin/python3 -m tooling.prefix "$WINEPREFIX" --console-session 1
    touch "$WINEPREFIX/.pellomar-ready"
  fi
}

install_missing
[ $# -gt 0 ] || set -- mingw prefix
for step in "$@"; do
  case "$step" in
    mingw|mingw-test|native) build "$step" ;;
    prefix) make_prefix ;;
    packages) ;;  # the packages alone (installed above)
    *) echo "setup: unknown step $step" >&2; exit 2 ;;
  esac
done
