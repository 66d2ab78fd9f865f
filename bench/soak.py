#!/usr/bin/env python3
"""The 10-minute soak of pellomar.exe under Wine, loopback only, stopping by
itself: 500 keep-alive connections, 100 requests stalled halfway through
their head and 20 open exam enters, GET / on every held connection in turn
for the whole time, and a burst of 100 new connections measured beside the
minimal thread-per-connection server (bench/ceiling_server.cpp) holding the
same connections. Prints its figures; exits 1 when a bound is broken.

  python3 -m bench.soak [--minutes 10] [--keepalive 500] [--stalled 100] [--enters 20]

Run from the repository root. Needs the README's set-up (scripts/setup.sh
mingw-test). PELLOMAR_EXE picks another build."""
import argparse
import sys

from tooling import harness, load


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--keepalive", type=int, default=500)
    ap.add_argument("--stalled", type=int, default=100)
    ap.add_argument("--enters", type=int, default=20)
    a = ap.parse_args()
    with harness.serving_prefix("soak", display=True) as (wine, svc):
        r = load.run(wine, svc, load.build_ceiling(), a.keepalive, a.stalled, a.enters, a.minutes * 60,
                     progress=lambda line: print(line, flush=True))
        print(r.text())
        failures = []
        if r.burst_ratio > 1.5:
            failures.append(f"the burst took {r.burst_ratio:.2f} times the ceiling's (bound 1.5)")
        if r.threads_after > r.threads_before:
            failures.append("threads did not return to their starting level")
        if r.rss_after_kib - r.rss_before_kib > 2 * 1024:
            failures.append("resident memory did not return within 2 MiB")
        if r.handles_before is not None and r.handles_after > r.handles_before:
            failures.append("handles were left open")
        for f in failures:
            print("FAILED:", f)
        return 1 if failures else 0

if __name__ == "__main__":
    sys.exit(main())
