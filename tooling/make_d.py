#!/usr/bin/env python3
"""Makes the "d" parameter of GET /check/canenter for calls by hand: the
hexadecimal RC4 encipherment of TOKEN@EXAM_SERVER_BASE_URL with the exam key.

  scripts/make_d.py TOKEN BASE_URL [--build build/mingw-test | --key KEY] [--verbose]

The key comes from the CMakeCache.txt of the named build (default
build/mingw-test), or from --key; it must be 12 bytes, as every build's is. An empty BASE_URL ('') makes the service
use the build's default exam server. Neither TOKEN nor BASE_URL may hold "@":
the service splits the text at it. --verbose also writes, on standard error,
the text enciphered and the reply token that canenter answers with (the
first 2n hexadecimal digits of d, n the byte length of TOKEN). Example:
  curl "http://127.0.0.1:50360/check/canenter?d=$(scripts/make_d.py tok https://exam.example)"
"""
import argparse
import sys
from pathlib import Path

if __package__:
    from .cipher import rc4
    from .cmake_cache import cache_value
else:  # run as scripts/make_d.py, a link to this file: this package's folder is the first on the path
    from cipher import rc4
    from cmake_cache import cache_value


KEY_BYTES = 12  # the length of every build's exam key


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("token")
    ap.add_argument("base_url")
    ap.add_argument("--build", default=str(Path(__file__).resolve().parents[1] / "build" / "mingw-test"))
    ap.add_argument("--key")
    ap.add_argument("-v", "--verbose", action="store_true", help="also show the text enciphered and the reply token")
    a = ap.parse_args()
    for what, text in (("TOKEN", a.token), ("BASE_URL", a.base_url)):
        if "@" in text:
            sys.exit(f"make_d: {what} holds '@', at which the service splits the text; it cannot be sent")
    key, source = a.key, "--key"
    if key is None:
        source = f"PELLOMAR_EXAM_KEY in {Path(a.build) / 'CMakeCache.txt'}"
        key = cache_value(a.build, "PELLOMAR_EXAM_KEY")
        if key is None:
            sys.exit(f"make_d: no {source}; pass --key")
    if len(key.encode()) != KEY_BYTES:
        sys.exit(f"make_d: the exam key must be {KEY_BYTES} bytes, as the service's is; {source} is "
                 f"{len(key.encode())} bytes long")
    plain = f"{a.token}@{a.base_url}"
    d = rc4(key.encode(), plain.encode()).hex()
    if a.verbose:
        print(f"text enciphered: {plain}", file=sys.stderr)
        print(f"reply token:     {d[:2 * len(a.token.encode())]}", file=sys.stderr)
    print(d)


if __name__ == "__main__":
    main()
