#!/usr/bin/env python3
"""Makes the "d" parameter of GET /check/canenter for calls by hand: the
hexadecimal RC4 encipherment of TOKEN@EXAM_SERVER_BASE_URL with the exam key.

  scripts/make_d.py TOKEN BASE_URL [--build build/mingw-test | --key KEY]

The key comes from the CMakeCache.txt of the named build (default
build/mingw-test), or from --key. Example:
  curl "http://127.0.0.1:50360/check/canenter?d=$(scripts/make_d.py tok https://exam.example)"
"""
import argparse
import re
import sys
from pathlib import Path


def rc4(key: bytes, data: bytes) -> bytes:
    """The exam client's cipher, written from the published algorithm (the
    tests and the bench use this one too)."""
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("token")
    ap.add_argument("base_url")
    ap.add_argument("--build", default=str(Path(__file__).resolve().parents[1] / "build" / "mingw-test"))
    ap.add_argument("--key")
    a = ap.parse_args()
    key = a.key
    if key is None:
        cache = Path(a.build) / "CMakeCache.txt"
        m = re.search(r"^PELLOMAR_EXAM_KEY:[A-Z]+=(.*)$", cache.read_text(errors="replace"), re.M) if cache.exists() else None
        if not m:
            sys.exit(f"make_d: no PELLOMAR_EXAM_KEY in {cache}; pass --key")
        key = m.group(1)
    print(rc4(key.encode(), f"{a.token}@{a.base_url}".encode()).hex())


if __name__ == "__main__":
    main()
