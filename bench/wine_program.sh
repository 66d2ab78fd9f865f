# Sourced by the benchmarks that run one program of bench/ under Wine.
#   wine_program BUILD_DIR TARGET
# Brings TARGET up to date in the MinGW build folder BUILD_DIR through CMake,
# sets exe to its path, and makes a Wine prefix of its own (WINEPREFIX),
# removed when the script exits. Needs root, the repository's root folder.
wine_program() {
  local build=$1 target=$2
  [ -f "$build/CMakeCache.txt" ] || { echo "$build is not a build folder: cmake --preset mingw first" >&2; exit 1; }
  cmake --build "$build" --target "$target" >/dev/null
  exe=$build/bench/$target.exe
  prefix=$(mktemp -d /tmp/pellomar-bench-XXXXXX)
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
  (cd "$root" && /usr/bin/python3 -m tooling.prefix "$prefix")
}
