#!/usr/bin/env python3
"""The performance table of pellomar.exe under Wine: every figure measured in
one run, side by side with its peer, loopback only, bounded in count and time.
bench/run.sh builds what this needs and calls it; see the README's
Performance section.

  python3 -m bench.run BUILD_DIR HOOK_BENCH [--seconds 3] [--rounds 3] [--idle 30] [--plot FILE] [--report FAULT_BUILD]
"""
import argparse
import http.client
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", type=Path, help="the mingw build folder (pellomar.exe, bench/bench_adapters.exe, bench/ceiling_server.exe, fixtures)")
    ap.add_argument("hook_bench", type=Path, help="the native hook benchmark program")
    ap.add_argument("--seconds", type=int, default=3, help="length of one wrk run")
    ap.add_argument("--rounds", type=int, default=3, help="wrk runs per figure (the median counts)")
    ap.add_argument("--idle", type=int, default=30, help="seconds of idle CPU measurement")
    ap.add_argument("--requests", type=int, default=15, help="canenter requests per latency figure")
    ap.add_argument("--plot", type=Path, help="PNG of canenter latency against running processes")
    ap.add_argument("--report", type=Path, help="a build with GET /fault: show the functions its failure report names")
    return ap.parse_args()


A = parse_args()
os.environ["PELLOMAR_EXE"] = str((A.build / "pellomar.exe").resolve())
# Imported once PELLOMAR_EXE names the build under test.
from tooling import harness, load  # noqa: E402
from tooling.cipher import rc4  # noqa: E402  (the exam client's cipher)

EXE = A.build / "pellomar.exe"
ADAPTERS = A.build / "bench" / "bench_adapters.exe"
SLEEPER = A.build / "fixtures" / "checker_sleeper.exe"
SLEEPER_NAME = "checker_sleeper.exe"


def cpu_ticks(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def wrk(port, path, conns, seconds):
    threads = min(conns, 2)
    out = subprocess.run(["wrk", f"-t{threads}", f"-c{conns}", f"-d{seconds}s", f"http://127.0.0.1:{port}{path}"],
                         capture_output=True, text=True, timeout=seconds + 60, check=True).stdout
    m = re.search(r"Requests/sec:\s+([\d.]+)", out)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", out)
    if errors:
        raise RuntimeError(f"wrk reported errors against {path}: {out}")
    return float(m.group(1))


class Bench:
    def __init__(self):
        harness.WORK.mkdir(parents=True, exist_ok=True)
        self.wine = harness.Wine.from_template(harness.WORK / f"bench-{os.getpid()}-{uuid.uuid4().hex[:6]}")
        # As on a physical console: a local session, so canenter gets past the remote-session probe.
        self.wine.seed_console_session()
        self.wine.warm()
        self.svc = None
        self.exam = None
        self.sleepers = []
        self.rows = []

    def row(self, what, ours, peer, ratio, note=""):
        self.rows.append((what, ours, peer, ratio, note))

    def start(self):
        port = harness.free_port()
        self.svc = harness.Service(self.wine, ["-l", f"127.0.0.1:{port}"], {"PELLOMAR_MODE": "release"}, port,
                                   self.wine.prefix.parent)
        self.svc.wait_ready()
        self.ceiling_port = harness.free_port()
        self.ceiling = self.wine.spawn(load.build_ceiling(), self.ceiling_port)
        harness.wait_until(lambda: harness.listening(self.ceiling_port), timeout=60, what="the ceiling server")

    # ------------------------------------------------------------ throughput
    def throughput(self):
        pid = self.svc.proc.pid
        time.sleep(1)
        self.rss_cold = load.rss_kib(pid)
        threads_cold = load.threads(pid)
        self.ceiling_rss_cold = load.rss_kib(self.ceiling.pid)
        # Warm both servers up with the most connections the table uses: the
        # first such load raises the heaps (Wine's and the C library's under
        # it) to the level it needs, which both servers keep.
        for path in ("/", "/check/wininfo"):
            wrk(self.svc.port, path, 64, 1)
        wrk(self.ceiling_port, "/", 64, 1)
        harness.wait_until(lambda: load.threads(pid) <= threads_cold or None, timeout=30,
                           what="the warm-up's connection threads to end")
        time.sleep(3)
        self.rss_idle = load.rss_kib(pid)
        self.ceiling_rss_idle = load.rss_kib(self.ceiling.pid)
        self.threads_idle = load.threads(pid)
        for path in ("/", "/check/wininfo"):
            for conns in (1, 16, 64):
                ours, theirs = [], []
                for _ in range(A.rounds):  # interleaved, so both see the same machine
                    ours.append(wrk(self.svc.port, path, conns, A.seconds))
                    theirs.append(wrk(self.ceiling_port, "/", conns, A.seconds))
                o, t = statistics.median(ours), statistics.median(theirs)
                self.row(f"GET {path}, {conns} connection{'s' if conns > 1 else ''} (requests/s)",
                         f"{o:,.0f}", f"{t:,.0f}", f"{o / t:.2f}", "ceiling: ceiling_server.exe")
        self.rss_load = load.rss_kib(pid)
        harness.wait_until(lambda: load.threads(pid) <= self.threads_idle or None, timeout=30,
                           what="the connection threads to end")
        time.sleep(3)
        self.rss_closed = load.rss_kib(pid)
        self.threads_closed = load.threads(pid)
        self.ceiling_rss_closed = load.rss_kib(self.ceiling.pid)
        log_lines = self.svc.out().count(b"[PELLOMAR]")
        self.row("resident memory before load / after load (MiB)", f"{self.rss_idle / 1024:.1f}",
                 f"{self.rss_load / 1024:.1f}", f"+{(self.rss_load - self.rss_idle) / 1024:.1f}",
                 f"request log entries written to a file: {log_lines:,}")
        self.row("resident memory after the connections closed (MiB)", f"{self.rss_closed / 1024:.1f}",
                 f"{self.rss_idle / 1024:.1f}", f"{(self.rss_closed - self.rss_idle) / 1024:+.1f}",
                 "peer: before load (after the warm-up); bound +2 MiB")
        self.row("  the same for the ceiling server (MiB)", f"{self.ceiling_rss_closed / 1024:.1f}",
                 f"{self.ceiling_rss_idle / 1024:.1f}",
                 f"{(self.ceiling_rss_closed - self.ceiling_rss_idle) / 1024:+.1f}", "")
        self.row("resident memory at start / after the warm-up (MiB)", f"{self.rss_cold / 1024:.1f}",
                 f"{self.rss_idle / 1024:.1f}", f"{(self.rss_idle - self.rss_cold) / 1024:+.1f}",
                 f"ceiling server: {self.ceiling_rss_cold / 1024:.1f} -> {self.ceiling_rss_idle / 1024:.1f}")
        self.row("threads at idle (before / after load)", str(self.threads_idle), str(self.threads_closed), "",
                 "Wine's own threads included")

    def idle_cpu(self):
        pid = self.svc.proc.pid
        hz = os.sysconf("SC_CLK_TCK")
        t0, c0 = time.monotonic(), cpu_ticks(pid)
        time.sleep(A.idle)
        used = (cpu_ticks(pid) - c0) / hz
        ceiling_c0 = cpu_ticks(self.ceiling.pid)
        time.sleep(min(A.idle, 5))
        ceiling_used = (cpu_ticks(self.ceiling.pid) - ceiling_c0) / hz
        self.row(f"CPU time of the idle service over {time.monotonic() - t0 - min(A.idle, 5):.0f} s (ms)",
                 f"{used * 1000:.0f}", f"{ceiling_used * 1000:.0f}", "",
                 f"peer: ceiling server over {min(A.idle, 5)} s; resolution {1000 // hz} ms")

    # ------------------------------------------------------------ canenter
    def spawn_sleepers(self, n):
        for _ in range(n):
            self.sleepers.append(self.wine.spawn(SLEEPER, 600))

    def adapters(self, rounds, url=None):
        args = [ADAPTERS, rounds, SLEEPER_NAME] + ([url] if url else [])
        # Output to a file, not a pipe: a Wine process the program's start woke
        # (and that outlives it) would keep a pipe open.
        out = self.wine.prefix.parent / f"adapters-{os.getpid()}.json"
        with open(out, "wb") as f:
            rc = subprocess.run(["wine", *map(str, args)], env=self.wine.env, stdin=subprocess.DEVNULL, stdout=f,
                                stderr=subprocess.DEVNULL, timeout=600).returncode
        text = out.read_text(errors="replace").strip()
        if rc != 0 or not text:
            raise RuntimeError(f"bench_adapters failed ({rc}): {text!r}")
        return json.loads(text.splitlines()[-1])

    def canenter(self, d, n):
        # On one kept-alive connection, as the adapter calls are made in one
        # process: a new connection's thread (about 4 ms under Wine) is a cost
        # of the connection, not of the check.
        times, answers = [], set()
        conn = http.client.HTTPConnection("127.0.0.1", self.svc.port, timeout=120)
        try:
            for _ in range(n):
                t = time.perf_counter()
                conn.request("GET", f"/check/canenter?d={d}")
                res = conn.getresponse()
                body = res.read()
                times.append((time.perf_counter() - t) * 1000)
                answers.add(json.loads(body)["result"] if res.status == 200 else res.status)
        finally:
            conn.close()
        return statistics.median(times), answers

    def entry_check(self):
        self.exam = harness.ExamServer()
        self.exam.routes["/doexam/bannedapps"] = (200, b"")
        key = harness.cache_value("PELLOMAR_EXAM_KEY", "dev-exam-key").encode()
        d = rc4(key, f"bench-token@{self.exam.base}".encode()).hex()
        self.spawn_sleepers(5)
        harness.wait_until(lambda: self.adapters(1)["lookups"] >= 5 or None, timeout=60,
                           what="the banned processes to run")
        url = f"{self.exam.base}/doexam/bannedapps?token=x"
        # An empty list is never kept, so every request fetches it again.
        fresh, fresh_answers = self.canenter(d, A.requests)
        fresh_direct = self.adapters(A.requests, url)
        self.exam.routes["/doexam/bannedapps"] = (200, f"{SLEEPER_NAME[:-4]}=bench".encode())
        self.canenter(d, 1)  # fetches and keeps the list
        cached, cached_answers = self.canenter(d, A.requests)
        direct = self.adapters(A.requests)
        self.row("GET /check/canenter, cached list (ms)", f"{cached:.1f}", f"{direct['total']:.1f}",
                 f"{cached / direct['total']:.2f}",
                 f"answers {'/'.join(map(str, sorted(cached_answers)))}; {direct['lookups']} banned processes; "
                 "one kept-alive connection; peer: the same adapter calls made directly")
        self.row("GET /check/canenter, fresh fetch (ms)", f"{fresh:.1f}", f"{fresh_direct['total']:.1f}",
                 f"{fresh / fresh_direct['total']:.2f}",
                 f"answers {'/'.join(map(str, sorted(fresh_answers)))}; local exam server over HTTP; empty list")
        names = {"marker": "3 marker reads", "wmi": "WMI query", "metric": "remote-session metric",
                 "registry": "registry + session id", "fetch": "list fetch", "enum": "EnumProcesses",
                 "snapshot": "process snapshot", "users": "user lookups"}
        for k, label in names.items():
            src = fresh_direct if k == "fetch" else direct
            self.row(f"  adapter: {label} (ms)", "", f"{src.get(k, 0):.2f}", "",
                     f"{direct['processes']} processes" if k in ("enum", "snapshot") else "")
        self.d = d

    def plot_processes(self):
        points = []
        for target in (20, 50, 100, 150, 200, 300):
            have = self.adapters(1)["processes"]
            if have < target:
                self.spawn_sleepers(target - have)
                harness.wait_until(lambda: self.adapters(1)["processes"] >= target or None, timeout=180,
                                   interval=1, what=f"{target} processes")
            ms, _ = self.canenter(self.d, 5)
            direct = self.adapters(5)
            points.append((direct["processes"], ms, direct["total"]))
            print(f"  {direct['processes']} processes: canenter {ms:.1f} ms, adapter calls {direct['total']:.1f} ms",
                  file=sys.stderr, flush=True)
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots(figsize=(7, 4))
        xs = [p[0] for p in points]
        ax.plot(xs, [p[1] for p in points], "o-", label="GET /check/canenter (cached list)")
        ax.plot(xs, [p[2] for p in points], "s--", label="the same adapter calls, made directly")
        ax.set_xlabel("running processes (EnumProcesses)")
        ax.set_ylabel("median latency (ms)")
        ax.set_ylim(bottom=0)
        ax.grid(alpha=0.3)
        ax.legend()
        ax.set_title("pellomar.exe under Wine: entry check against running processes")
        fig.tight_layout()
        A.plot.parent.mkdir(parents=True, exist_ok=True)
        fig.savefig(A.plot, dpi=100)
        self.row("canenter against running processes", "", "", "", f"plot: {A.plot}")

    def close(self):
        if self.svc:
            self.svc.stop()
        if self.exam:
            self.exam.close()
        self.wine.close()
        shutil.rmtree(self.wine.prefix, ignore_errors=True)


def hook_rows(b):
    out = subprocess.run([str(A.hook_bench), "--benchmark_format=json", "--benchmark_min_time=0.5"],
                         capture_output=True, text=True, check=True, timeout=300).stdout
    for bm in json.loads(out)["benchmarks"]:
        label = {"BM_PassedKey": "passed key", "BM_SwallowedKey": "swallowed key",
                 "BM_GestureEvent": "gesture event"}.get(bm["name"], bm["name"])
        b.row(f"hook procedure, {label} (ns per event, CPU)", f"{bm['cpu_time']:.0f}", "", "",
              "native, Google Benchmark; Windows allows at most 1 s")


def report_functions(build):
    """The functions the failure report of a GET /fault names, under Wine."""
    harness.EXE = (build / "pellomar.exe").resolve()  # the harness starts the executable it names
    wine = harness.Wine.from_template(harness.WORK / f"bench-report-{os.getpid()}")
    port = harness.free_port()
    svc = harness.Service(wine, ["-l", f"127.0.0.1:{port}"], {"PELLOMAR_MODE": "release"}, port, wine.prefix.parent)
    try:
        svc.wait_ready()
        harness.request(port, "GET", "/fault")
        svc.wait_for(rb"\x1b\[0m\n", stream="err", timeout=60)
        text = svc.err().decode(errors="replace")
    finally:
        svc.stop()
        wine.close()
        shutil.rmtree(wine.prefix, ignore_errors=True)
    return text, [line.strip() for line in text.splitlines() if line.startswith("\t")]


def main():
    b = Bench()
    try:
        b.start()
        print("bench: throughput ...", file=sys.stderr, flush=True)
        b.throughput()
        print("bench: idle ...", file=sys.stderr, flush=True)
        b.idle_cpu()
        print("bench: entry check ...", file=sys.stderr, flush=True)
        b.entry_check()
        if A.plot:
            print("bench: entry check against running processes ...", file=sys.stderr, flush=True)
            b.plot_processes()
    finally:
        b.close()
    hook_rows(b)
    size = EXE.stat().st_size
    dbg = A.build / "pellomar.debug"
    b.row("pellomar.exe size (MB)", f"{size / 1e6:.2f}", "", "",
          f"debug information in pellomar.debug ({dbg.stat().st_size / 1e6:.1f} MB)" if dbg.exists() else "")
    if A.report:
        _, names = report_functions(A.report)
        b.row("failure report (GET /fault) names", "", "", "", ", ".join(names))

    rows = [("figure", "pellomar", "peer", "ratio", "note")] + b.rows
    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    lines = []
    for i, r in enumerate(rows):
        lines.append("| " + " | ".join(r[k].ljust(widths[k]) if k == 0 else r[k].rjust(widths[k])
                                       for k in range(4)) + " | " + r[4] + " |")
        if i == 0:
            lines.append("|" + "|".join("-" * (w + 2) for w in widths) + "|---|")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
