#!/usr/bin/env python3
"""GET / from pellomar.exe installed as the LocalSystem Windows service, beside
the same program run by hand in a console, under one Wine prefix: wrk at 1, 16
and 64 connections, the two runs interleaved round by round, the median of
each, and the service's rate as a share of the console program's. The service
writes its request log into %ProgramData%\\Pellomar\\pellomar.log; the console
program's output goes to a file.

  python3 -m bench.service_rate [--seconds 3] [--rounds 5]

The service is created with `sc create` on a port of its own (the package
installs the same service on 50360, which a test run may hold).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import uuid

from tooling import harness


def wrk(port, path, conns, seconds):
    """Requests per second; wrk's errors are a failure of the run."""
    out = subprocess.run(["wrk", f"-t{min(conns, 2)}", f"-c{conns}", f"-d{seconds}s", f"http://127.0.0.1:{port}{path}"],
                         capture_output=True, text=True, timeout=seconds + 60, check=True).stdout
    if re.search(r"Non-2xx or 3xx responses|Socket errors", out):
        raise RuntimeError(f"wrk reported errors against {port}{path}: {out}")
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=3, help="length of one wrk run")
    ap.add_argument("--rounds", type=int, default=5, help="wrk runs per figure and program (the median counts)")
    a = ap.parse_args()

    harness.WORK.mkdir(parents=True, exist_ok=True)
    wine = harness.Wine.from_template(harness.WORK / f"bench-service-{os.getpid()}-{uuid.uuid4().hex[:6]}")
    out = None
    try:
        wine.warm()
        # Services end with the prefix's last ordinary program: one stays.
        wine.spawn("cmd", "/c", "ping", "-n", "100000", "127.0.0.1")
        service_port, console_port = harness.free_port(), harness.free_port()
        exe = "Z:" + str(harness.EXE.resolve()).replace("/", "\\")
        r = wine.run("sc", "create", "Pellomar", "binpath=", f'"{exe}" --service -l 127.0.0.1:{service_port}',
                     "obj=", "LocalSystem")
        assert r.returncode == 0, r
        r = wine.run("sc", "start", "Pellomar")
        assert r.returncode == 0, r
        harness.wait_until(lambda: harness.listening(service_port), timeout=60, what="the service to listen")
        out = open(wine.prefix.parent / f"{wine.prefix.name}-console.out", "wb")
        console = wine.spawn(harness.EXE, "-l", f"127.0.0.1:{console_port}", env={"PELLOMAR_MODE": "release"},
                             stdout=out, stderr=out)
        harness.wait_until(lambda: harness.listening(console_port), timeout=60, what="the console program")
        for port in (service_port, console_port):
            wrk(port, "/", 64, 1)  # warm-up: both heaps at the level the largest load needs

        print(f"GET /, wrk {a.seconds} s, median of {a.rounds}, interleaved (requests/s)")
        print("| connections | service | console | ratio |")
        print("|---|---|---|---|")
        for conns in (1, 16, 64):
            svc, con = [], []
            for n in range(a.rounds):
                # Alternating which goes first, so neither always runs on a warmer machine.
                order = [(svc, service_port), (con, console_port)]
                for rates, port in (order if n % 2 == 0 else order[::-1]):
                    rates.append(wrk(port, "/", conns, a.seconds))
            s, c = statistics.median(svc), statistics.median(con)
            print(f"| {conns} | {s:,.0f} | {c:,.0f} | {s / c:.2f} |", flush=True)
        log = next((p for p in (wine.prefix / "drive_c").glob("**/Pellomar/pellomar.log")), None)
        print(f"service log: {log.stat().st_size / 1e6:.1f} MB" if log else "service log: none found")
        wine.run("sc", "stop", "Pellomar")
        console.terminate()
    finally:
        wine.close()
        if out:
            out.close()
        shutil.rmtree(wine.prefix, ignore_errors=True)


if __name__ == "__main__":
    main()
