"""The output writer of the real pellomar.exe under Wine: text on a console
(Wine's console host on a pseudo-terminal), and a standard output that
nobody reads."""
import contextlib
import os
import pty
import re
import select
import subprocess
import time

from tooling import harness

ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


@contextlib.contextmanager
def service_on(wine, stdout, stderr, env=None):
    port = harness.free_port()
    p = subprocess.Popen(["wine", str(harness.EXE), "-l", f"127.0.0.1:{port}"],
                         env=dict(wine.env, PELLOMAR_MODE="release", **(env or {})),
                         stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
    try:
        harness.wait_until(lambda: p.poll() is None and harness.listening(port), timeout=60, what="pellomar.exe")
        yield p, port
    finally:
        p.kill()
        p.wait(timeout=30)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))


def test_console_gets_the_text_once_and_whole(wine):
    master, slave = pty.openpty()
    try:
        with service_on(wine, slave, slave, env={"TERM": "xterm"}) as (_, port):
            os.close(slave)
            slave = None
            assert harness.request(port, "GET", "/%E6%A3%80%E6%B5%8B%C2%B5?q=%E5%88%B0")[0] == 404
            out = b""
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and b'%E5%88%B0"' not in out.replace(b"\r\r\n", b""):
                if select.select([master], [], [], 0.2)[0]:
                    out += os.read(master, 65536)
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
    # The console host draws lines of its window's width; joined again, the
    # entry reads as the service wrote it, colours included (a console).
    text = ANSI.sub(b"", out.replace(b"\r\r\n", b"")).decode("utf-8")
    assert "Pellomar, version:" in text
    assert text.count('"/检测µ?q=%E5%88%B0"') == 1, text
    assert "\x1b[90;43m 404 \x1b[0m" in out.replace(b"\r\r\n", b"").decode("utf-8"), out


def test_unread_standard_output_keeps_memory_bounded(wine):
    """Standard output is a pipe nobody reads while 64 MiB of log entries are
    made; memory stays bounded and the service answers. Once the pipe is
    read, one line says how many entries were dropped."""
    r, w = os.pipe()
    try:
        with service_on(wine, w, subprocess.DEVNULL) as (p, port):
            os.close(w)
            w = None
            path = "/" + "p" * 4096
            with harness.socket.create_connection(("127.0.0.1", port), timeout=30) as s, s.makefile("rb") as f:
                s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
                harness.read_response(f)
                start = rss_kib(p.pid)
                sent = 0
                while sent < (64 << 20) // 4150:  # about 64 MiB of entries
                    s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode() * 100)
                    for _ in range(100):
                        assert harness.read_response(f)[0] == 404
                    sent += 100
                grown = rss_kib(p.pid) - start
            assert grown < 24 * 1024, f"resident memory grew by {grown // 1024} MiB"
            assert harness.request(port, "GET", "/")[2] == b"works"
            got = b""
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and b"lines were dropped" not in got:
                if select.select([r], [], [], 0.5)[0]:
                    got += os.read(r, 1 << 20)
    finally:
        if w is not None:
            os.close(w)
        os.close(r)
    m = re.search(rb"\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d output: (\d+) lines were dropped: the output was not read\n", got)
    assert m, got[-300:]
    kept = got[:m.start() + 1].count(b'"\n')
    assert kept + int(m.group(1)) >= sent, (kept, m.group(1), sent)
    assert kept * 4150 < 9 << 20
