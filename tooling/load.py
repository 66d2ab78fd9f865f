"""Load and soak of pellomar.exe under Wine, loopback only, bounded in count
and time: keep-alive connections, requests stalled halfway through their
head, open exam enters, and a burst of new connections measured beside the
minimal thread-per-connection server of bench/ (the ceiling). Used by the
short e2e test (test_load.py) and by the documented soak (python3 -m bench.soak)."""
import concurrent.futures
import contextlib
import os
import re
import socket
import subprocess
import time
from pathlib import Path

from tooling import exam_util, harness

GET_ROOT = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def build_ceiling():
    """The ceiling server of the build that made the pellomar.exe under test
    (its target ceiling_server, brought up to date through CMake)."""
    build = harness.EXE.parent
    if (build / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "--build", str(build), "--target", "ceiling_server"], check=True,
                       stdout=subprocess.DEVNULL)
    exe = build / "bench" / "ceiling_server.exe"
    if not exe.exists():
        raise FileNotFoundError(f"{exe} is missing: build it with `cmake --build {build} --target ceiling_server`")
    return exe


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))


def threads(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"Threads:\s+(\d+)", f.read()).group(1))


def fds(pid):
    """Open file descriptors of a Wine process: each socket and file handle
    it holds has one, so a leaked handle shows here too."""
    return len(os.listdir(f"/proc/{pid}/fd"))


def handles(wine, image="pellomar.exe"):
    """(handle count, thread count) of the running image as Windows reports
    them (fixture soak_handles.exe), or None when the system does not say."""
    r = wine.run(harness.FIXTURES / "soak_handles.exe", image, timeout=60)
    if r.returncode != 0:
        return None
    h, t = r.stdout.split()
    return int(h), int(t)


class Fleet:
    """Connections held open against one server."""

    def __init__(self, port):
        self.port = port
        self.keepalive = []
        self.stalled = []

    def open(self, keepalive, stalled):
        for _ in range(stalled):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Never-Ends: ")
            self.stalled.append(s)
        for _ in range(keepalive):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
            self.keepalive.append(s)
        # Every keep-alive connection has been served once, so each has its thread.
        for s in self.keepalive:
            s.sendall(GET_ROOT)
        for s in self.keepalive:
            read_answer(s)

    def round(self, pause=0.0):
        """One GET / on every keep-alive connection."""
        for s in self.keepalive:
            s.sendall(GET_ROOT)
            read_answer(s)
            if pause:
                time.sleep(pause)

    def close(self):
        for s in self.keepalive + self.stalled:
            with contextlib.suppress(OSError):
                s.close()
        self.keepalive, self.stalled = [], []


def read_answer(s):
    data = b""
    while not data.endswith(b"works"):
        chunk = s.recv(4096)
        if not chunk:
            raise ConnectionError("closed before the answer")
        data += chunk
    return data


def burst(port, n=100, bound=30, hold=True):
    """(seconds until every answer was in, connections lost) of n new
    connections opened at once, each sending GET /. With hold, each stays
    open until all have their answer; then all close, and this returns once
    the service has let go of each. Without it, each closes as soon as its
    answer is in, while the others still arrive: under Wine a connection can
    then be taken off the listening socket by the wineserver and never handed
    to the service's accept() (CONTRIBUTING.md, "A request that is never
    accepted"). A connection not answered within bound seconds is lost."""
    def one(_):
        s = socket.create_connection(("127.0.0.1", port), timeout=bound)
        try:
            s.sendall(GET_ROOT)
            read_answer(s)
        except OSError:
            s.close()
            return None
        answered = time.monotonic()
        if hold:
            return s, answered
        s.close()
        return None, answered

    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=n) as pool:
        done = [r for r in pool.map(one, range(n)) if r is not None]
    seconds = max((answered for _, answered in done), default=start) - start
    if hold:
        peers = [s.getsockname()[1] for s, _ in done]
        for s, _ in done:
            s.close()
        harness.after_the_server_closed(port, *peers)
    return seconds, n - len(done)


def median_burst(port, n=100, rounds=3):
    timings = []
    for _ in range(rounds):
        seconds, lost = burst(port, n)
        if lost:
            raise AssertionError(f"{lost} of {n} new connections to port {port} were not answered")
        timings.append(seconds)
    return sorted(timings)[rounds // 2]


class Report:
    def __init__(self):
        self.__dict__.update(burst_service=0.0, burst_ceiling=0.0, burst_ratio=0.0, requests=0, seconds=0.0,
                             rss_before_kib=0, rss_peak_kib=0, rss_after_kib=0, threads_before=0,
                             threads_peak=0, threads_after=0, handles_before=None, handles_after=None,
                             keepalive=0, stalled=0, enters=0, fds_before=0, fds_after=0,
                             ceiling_rss_before_kib=0, ceiling_rss_after_kib=0, rss_cold_kib=0,
                             ceiling_rss_cold_kib=0)

    def text(self):
        h = (f"{self.handles_before} -> {self.handles_after}" if self.handles_before is not None
             else "not reported by this system")
        return "\n".join([
            f"held: {self.keepalive} keep-alive connections, {self.stalled} stalled heads, {self.enters} open enters",
            f"burst of 100 new connections: pellomar {self.burst_service * 1000:.0f} ms, "
            f"ceiling {self.burst_ceiling * 1000:.0f} ms, ratio {self.burst_ratio:.2f}",
            f"soak: {self.requests} requests in {self.seconds:.0f} s on the held connections",
            f"resident memory: at start {self.rss_cold_kib / 1024:.1f} MiB, after the warm-up cycles "
            f"{self.rss_before_kib / 1024:.1f} MiB, peak {self.rss_peak_kib / 1024:.1f} MiB, "
            f"after {self.rss_after_kib / 1024:.1f} MiB ({(self.rss_after_kib - self.rss_before_kib) / 1024:+.1f})",
            f"ceiling server's resident memory: at start {self.ceiling_rss_cold_kib / 1024:.1f} MiB, after the warm-up "
            f"cycles {self.ceiling_rss_before_kib / 1024:.1f} MiB, after {self.ceiling_rss_after_kib / 1024:.1f} MiB "
            f"({(self.ceiling_rss_after_kib - self.ceiling_rss_before_kib) / 1024:+.1f})",
            f"threads: before {self.threads_before}, peak {self.threads_peak}, after {self.threads_after}",
            f"handles (GetProcessHandleCount): {h}",
            f"open file descriptors of the process (sockets, files): before {self.fds_before}, after {self.fds_after}",
        ])


def run(wine, svc, ceiling_exe, keepalive=500, stalled=100, enters=20, seconds=600, progress=None, warmup=2):
    r = Report()
    r.keepalive, r.stalled, r.enters = keepalive, stalled, enters
    pid = svc.proc.pid
    threads_cold = threads(pid)
    ceiling_port = harness.free_port()
    ceiling = wine.spawn(ceiling_exe, ceiling_port)
    harness.wait_until(lambda: harness.listening(ceiling_port), timeout=60, what="the ceiling server")
    assert harness.request(svc.port, "GET", "/")[2] == b"works"
    assert b"works" in harness.raw_exchange(ceiling_port, GET_ROOT, read_until_close=False)
    time.sleep(1)
    r.rss_cold_kib, r.ceiling_rss_cold_kib = rss_kib(pid), rss_kib(ceiling.pid)
    for _ in range(warmup):
        # Short cycles of exactly the same shape first (enters, held
        # connections, bursts). Under Wine the first cycle of some 600
        # threads at once raises any server by several MiB that it keeps
        # (the C library's cache of ended threads' stacks, heap blocks kept
        # for reuse; bench/README.md, memory after a peak), the second by
        # about 2 MiB more; later cycles add under 0.1 MiB each. What the
        # long run leaves on top of that level is what a leak would show.
        _cycle(svc, ceiling_port, keepalive, stalled, enters, min(seconds, 10), Report())
        harness.wait_until(lambda: threads(pid) <= threads_cold + 2 or None, timeout=30,
                           what="the warm-up's connection threads to end")
        time.sleep(2)
    r.rss_before_kib, r.threads_before, r.fds_before = rss_kib(pid), threads(pid), fds(pid)
    r.ceiling_rss_before_kib = rss_kib(ceiling.pid)
    hc = handles(wine)
    r.handles_before = hc[0] if hc and hc[0] else None  # Wine reports 0: not implemented
    _cycle(svc, ceiling_port, keepalive, stalled, enters, seconds, r, progress)
    harness.wait_until(lambda: threads(pid) <= r.threads_before + 2 or None, timeout=30,
                       what="the connection threads to end")
    time.sleep(2)
    r.rss_after_kib, r.threads_after, r.fds_after = rss_kib(pid), threads(pid), fds(pid)
    r.ceiling_rss_after_kib = rss_kib(ceiling.pid)
    hc = handles(wine)
    r.handles_after = hc[0] if hc and r.handles_before is not None else None
    return r


def _cycle(svc, ceiling_port, keepalive, stalled, enters, seconds, r, progress=None):
    """Open enters and held connections on both servers, measure the burst,
    run GET / rounds for the given time, then close everything."""
    pid = svc.proc.pid
    enters_before = svc.out().count(b"xxxx\n")
    opened = [exam_util.OpenRequest(svc.port, "POST", "/exam/enter") for _ in range(enters)]
    harness.wait_until(lambda: svc.out().count(b"xxxx\n") >= enters_before + enters, timeout=60,
                       what="every enter waiting")
    ours, theirs = Fleet(svc.port), Fleet(ceiling_port)
    try:
        ours.open(keepalive, stalled)
        theirs.open(keepalive, stalled)
        r.burst_service = median_burst(svc.port)
        r.burst_ceiling = median_burst(ceiling_port)
        r.burst_ratio = r.burst_service / r.burst_ceiling
        start = last = time.monotonic()
        r.rss_peak_kib, r.threads_peak = rss_kib(pid), threads(pid)
        while time.monotonic() - start < seconds:
            ours.round()
            r.requests += len(ours.keepalive)
            if time.monotonic() - last >= 5:
                last = time.monotonic()
                r.rss_peak_kib = max(r.rss_peak_kib, rss_kib(pid))
                r.threads_peak = max(r.threads_peak, threads(pid))
                if progress:
                    progress(f"{last - start:5.0f} s: {r.requests} requests, "
                             f"{rss_kib(pid) / 1024:.1f} MiB, {threads(pid)} threads")
        r.seconds = time.monotonic() - start
    finally:
        ours.close()
        theirs.close()
        try:
            exit_answer = harness.request(svc.port, "POST", "/exam/exit")
            answers = [_enter_answer(o) for o in opened]
        finally:
            for o in opened:
                o.close()
    # Exit completes every open enter with its empty 200.
    assert exit_answer[0] == 200, f"POST /exam/exit answered {exit_answer}"
    wrong = [a for a in answers if a != (200, b"")]
    assert not wrong, f"{len(wrong)} of {len(opened)} open enters did not end with an empty 200: {wrong[:5]}"


def _enter_answer(opened):
    """(status, body) of an open enter, or the error reading it."""
    try:
        status, _, body = opened.response(timeout=30)
        return status, body
    except (OSError, ValueError, IndexError) as e:
        return repr(e)
