#!/usr/bin/env python3
"""Counts the connections of bursts that Wine's wineserver takes off the
listening socket and never hands to the program (CONTRIBUTING.md, "A request
that is never accepted"). Three kinds of burst are taken in turn, so that
they share the machine's load:

  pellomar, answered-then-closed: each of 100 connections to a fresh
      pellomar.exe, opened at once, sends GET / and closes as soon as its
      answer is in, while the others still arrive;
  pellomar, held-until-all: the same, but every connection stays open until
      all have their answer; then all close, and the next burst waits until
      the service has let go of each (tooling/load.py's burst);
  ceiling, answered-then-closed: the first kind against the minimal
      thread-per-connection Winsock server (bench/ceiling_server.cpp).

Both servers hold --keepalive connections and --stalled heads for the whole
run, as in the load test. A connection whose answer has not come within
--bound seconds is counted as lost and dropped; the burst goes on. Run
beside CPU hogs to see it:

  python3 -m bench.lost_accept [--minutes 24] [--hogs 2] [--bound 5] [--keepalive 200] [--stalled 50]

Run from the repository root after the README's set-up. Prints a table."""
import argparse
import subprocess
import time

from tooling import harness, load


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=24, help="in all")
    ap.add_argument("--hogs", type=int, default=2)
    ap.add_argument("--bound", type=float, default=5.0)
    ap.add_argument("--keepalive", type=int, default=200)
    ap.add_argument("--stalled", type=int, default=50)
    a = ap.parse_args()
    hogs = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(a.hogs)]
    try:
        with harness.serving_prefix("lost-accept") as (wine, svc):
            ceiling_port = harness.free_port()
            ceiling = wine.spawn(load.build_ceiling(), ceiling_port)
            harness.wait_until(lambda: harness.listening(ceiling_port), timeout=60, what="the ceiling server")
            fleets = [load.Fleet(svc.port), load.Fleet(ceiling_port)]
            for fleet in fleets:
                fleet.open(a.keepalive, a.stalled)
            kinds = [("pellomar, answered-then-closed", svc.port, False),
                     ("pellomar, held-until-all", svc.port, True),
                     ("ceiling, answered-then-closed", ceiling_port, False)]
            totals = {name: [0, 0] for name, _, _ in kinds}  # bursts, lost
            start = shown = time.monotonic()
            while time.monotonic() - start < a.minutes * 60:
                for name, port, hold in kinds:
                    lost = load.burst(port, 100, a.bound, hold)[1]
                    totals[name][0] += 1
                    totals[name][1] += lost
                    if lost:
                        print(f"lost {lost} of a burst: {name}", flush=True)
                if time.monotonic() - shown >= 60:
                    shown = time.monotonic()
                    print("so far (bursts, lost):", totals, flush=True)
            for fleet in fleets:
                fleet.close()
            print(f"{a.hogs} CPU hogs, {a.minutes:g} min, bursts of 100 taken in turn, bound {a.bound:g} s, "
                  f"{a.keepalive} keep-alive connections and {a.stalled} stalled heads held on each server")
            print("| burst | connections | lost |\n|---|---|---|")
            for name, (bursts, lost) in totals.items():
                print(f"| {name} | {bursts * 100} | {lost} |")
            ceiling.kill()
    finally:
        for h in hogs:
            h.kill()


if __name__ == "__main__":
    main()
