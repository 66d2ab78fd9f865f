#!/usr/bin/env python3
"""Memory after a peak of connections, pellomar.exe beside the minimal
thread-per-connection server (bench/ceiling_server.cpp), in one run under
Wine, loopback only: each server gets one request, then PEAK connections at
once (each served once and held, so each has its thread), which are closed;
once their threads have ended, the resident memory kept above the level
before the peak is the figure. Then the same peak again, to show what a
second peak adds.

  python3 -m bench.peak [--peak 500] [--cycles 2] [--maps]

--maps adds, per server, the memory mappings whose resident memory grew most
over the first peak (from /proc/PID/smaps), to see what holds it. Run from
the repository root; PELLOMAR_EXE picks another build."""
import argparse
import re
import time

from tooling import harness, load


def smaps(pid):
    """{(start, end): (resident KiB, mapping's name)} of a process."""
    maps, key = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = re.match(r"^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$", line)
            if m:
                key = (int(m.group(1), 16), int(m.group(2), 16))
                maps[key] = [0, m.group(3)]
            elif line.startswith("Rss:") and key:
                maps[key][0] = int(line.split()[1])
    return maps


def grown(before, after, most=8):
    """The mappings whose resident memory grew most, as text lines."""
    rows = []
    for key, (rss, name) in after.items():
        old = before.get(key, [0, ""])[0]
        if rss - old > 0:
            rows.append((rss - old, key, name, key not in before))
    rows.sort(reverse=True)
    total = sum(r[0] for r in rows)
    lines = [f"    grown in all: {total / 1024:.1f} MiB over {len(rows)} mappings; the most:"]
    for kib, (start, end), name, new in rows[:most]:
        lines.append(f"    {start:#014x}-{end:#014x} {(end - start) / 1024:9.0f} KiB mapped, +{kib:7d} KiB resident"
                     f"{' (new)' if new else ''} {name}")
    return lines


def peak(port, pid, n):
    """n connections at once, each served once; the peak's resident memory; then all closed."""
    fleet = load.Fleet(port)
    try:
        fleet.open(n, 0)
        return load.rss_kib(pid), load.threads(pid)
    finally:
        fleet.close()


def settle(pid, threads_before):
    harness.wait_until(lambda: load.threads(pid) <= threads_before or None, timeout=60,
                       what="the connection threads to end")
    time.sleep(3)
    return load.rss_kib(pid)


def measure(name, port, pid, n, cycles, maps):
    assert b"works" in harness.raw_exchange(port, load.GET_ROOT, read_until_close=False)
    time.sleep(2)
    threads_before, before = load.threads(pid), load.rss_kib(pid)
    first_maps = smaps(pid) if maps else None
    rows, extra = [], []
    for cycle in range(cycles):
        top, threads_top = peak(port, pid, n)
        after = settle(pid, threads_before)
        rows.append((top, threads_top, after))
        if maps and cycle == 0:
            extra = grown(first_maps, smaps(pid))
    return name, before, rows, extra


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--peak", type=int, default=500)
    ap.add_argument("--cycles", type=int, default=2)
    ap.add_argument("--maps", action="store_true")
    a = ap.parse_args()
    with harness.serving_prefix("peak") as (wine, svc):
        ceiling_port = harness.free_port()
        ceiling = wine.spawn(load.build_ceiling(), ceiling_port)
        harness.wait_until(lambda: harness.port_open(ceiling_port), timeout=60, what="the ceiling server")
        results = [measure("pellomar.exe", svc.port, svc.proc.pid, a.peak, a.cycles, a.maps),
                   measure("ceiling_server.exe", ceiling_port, ceiling.pid, a.peak, a.cycles, a.maps)]
        print(f"resident memory (MiB) around {a.cycles} peaks of {a.peak} connections at once, under Wine "
              f"{wine.run('--version').stdout.decode().strip()}")
        print(f"{'server':20} {'before':>8} " + " ".join(f"{'peak ' + str(c + 1):>9} {'kept':>8}"
                                                         for c in range(a.cycles)))
        for name, before, rows, _ in results:
            cells = " ".join(f"{top / 1024:9.1f} {(after - before) / 1024:+8.1f}" for top, _, after in rows)
            print(f"{name:20} {before / 1024:8.1f} {cells}")
        print("kept: resident memory once the peak's threads have ended, above the level before the first peak")
        for name, _, rows, extra in results:
            if extra:
                print(f"  {name}, the first peak ({rows[0][1]} threads at its top):")
                print("\n".join(extra))

if __name__ == "__main__":
    main()
