"""What a web page in the candidate's browser could send: foreign Host and
Origin values, cross-site requests and oversized bodies, against the real
pellomar.exe under Wine."""
import contextlib
import re
import select
import shutil
import socket
import subprocess
import threading
import time

import pytest

from tooling import exam_util, harness

TASKLIST_ENV = {"PELLOMAR_MODE": "release", "WINEDLLOVERRIDES": "mscoree,mshtml=;tasklist.exe=n"}
ALLOWED_HOST = harness.cache_value("PELLOMAR_ALLOWED_HOSTS", "").split(",")[0]
EXAM_ORIGIN = harness.cache_value("PELLOMAR_ALLOWED_ORIGINS", "https://examsrv.invalid").split(",")[0]
MiB = 1 << 20


@pytest.fixture
def closable(wine):
    """A sleeper process to be closed, with the tasklist stand-in installed."""
    shutil.copy(harness.FIXTURES / "close_tasklist.exe", wine.system32 / "tasklist.exe")

    def start():
        exe = wine.prefix / "drive_c" / "close_sleeper.exe"
        if not exe.exists():
            shutil.copy(harness.FIXTURES / "close_sleeper.exe", exe)
        p = wine.spawn(exe, stdout=subprocess.PIPE)
        return p, int(p.stdout.readline())

    return start


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))


def exchange(port, head, body=b"", timeout=30):
    """One request with the given head lines (no Host unless listed)."""
    data = head.encode("latin-1") + b"\r\n" + body
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s, s.makefile("rb") as f:
        peer = s.getsockname()[1]
        s.sendall(data)
        status, headers, body, _ = harness.read_response(f)
    harness.after_the_server_closed(port, peer)  # paced as harness.request() is
    return status, headers, body


def send_while_reading(port, data):
    """Sends data from another thread while reading the answer, as a client
    that is refused halfway through its body sees it."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        def send():
            with contextlib.suppress(OSError):
                s.sendall(data)
        sender = threading.Thread(target=send)
        sender.start()
        reply = b""
        with contextlib.suppress(OSError):
            while chunk := s.recv(65536):
                reply += chunk
        s.close()
        sender.join(timeout=30)
        return reply


FOREIGN = [
    "Host: evil.example",
    "Host: localhost.evil.example:{port}",
    "Host: 127.0.0.1:{port}\r\nOrigin: https://evil.example",
    "Host: 127.0.0.1:{port}\r\nOrigin: null",
    "Host: 127.0.0.1:{port}\r\nOrigin: http://localhost.evil.example",
    "Host: 127.0.0.1:{port}\r\nOrigin: https://examsrv.invalid.evil.example",
    "Host: 127.0.0.1:{port}\r\nSec-Fetch-Site: cross-site",
]
ALLOWED = [
    "Host: 127.0.0.1:{port}",
    "Host: localhost",
    "Host: [::1]:{port}",
    "Host: 10.0.0.1",
    f"Host: {ALLOWED_HOST}:{{port}}",
    "Host: 127.0.0.1:{port}\r\nOrigin: http://localhost:3000",
    "Host: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1:{port}",
    "Host: 127.0.0.1:{port}\r\nOrigin: http://[::1]",
    f"Host: 127.0.0.1:{{port}}\r\nOrigin: {EXAM_ORIGIN}",
    "Host: 127.0.0.1:{port}\r\nSec-Fetch-Site: same-origin",
    "Host: 127.0.0.1:{port}\r\nSec-Fetch-Site: none",
]


def test_foreign_requests_are_refused_on_every_route_and_change_nothing(wine, pellomar, closable):
    assert ALLOWED_HOST, "the test build lists a name in PELLOMAR_ALLOWED_HOSTS"
    svc = pellomar(env=TASKLIST_ENV, display=True)
    assert exam_util.taskbar_state(wine) == "visible"
    proc, pid = closable()
    form = f"pids={pid}".encode()
    routes = [("GET", "/"), ("GET", "/check/wininfo"), ("GET", "/check/canenter?d=00"),
              ("GET", "/exam/taskbar?action=hide"), ("POST", "/exam/enter"), ("POST", "/exam/exit"),
              ("POST", "/check/forceclosebannedapp"), ("GET", "/nowhere"), ("GET", "/check/wininfo/")]
    for headers in FOREIGN:
        for method, target in routes:
            head = f"{method} {target} HTTP/1.1\r\n{headers.format(port=svc.port)}\r\n" \
                   f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(form)}\r\n"
            status, hdrs, body = exchange(svc.port, head, form)
            assert (status, body, hdrs.get("connection")) == (403, b"403 Forbidden", "close"), (headers, target)
    assert proc.poll() is None, "a refused forced close closed the process"
    assert exam_util.taskbar_state(wine) == "visible"
    assert b"tasklist" not in svc.err()
    # Each refusal is logged with its reason.
    svc.wait_for(rb'Error #01: refused: cross-site request \(Sec-Fetch-Site: cross-site\)\n(.*\n){0,1}.*"/check/wininfo/"')
    out = svc.out().decode()
    assert out.count("| 403 |") == len(FOREIGN) * len(routes)
    assert 'Error #01: refused: foreign host "evil.example"\n' in out
    assert 'Error #01: refused: foreign origin "null"\n' in out

    for headers in ALLOWED:
        status, _, body = exchange(svc.port, f"GET / HTTP/1.1\r\n{headers.format(port=svc.port)}\r\n")
        assert (status, body) == (200, b"works"), headers
    # A loopback page's form post to forceclose does close the process.
    status, _, body = exchange(svc.port, "POST /check/forceclosebannedapp HTTP/1.1\r\n"
                               f"Host: 127.0.0.1:{svc.port}\r\nOrigin: http://127.0.0.1:{svc.port}\r\n"
                               f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(form)}\r\n",
                               form, timeout=120)
    assert (status, body) == (200, b'{"status":"ok"}')
    proc.wait(timeout=30)


def host_values():
    """The Host table the native unit tests run too."""
    for line in (harness.ROOT / "tests" / "unit" / "host_values.txt").read_text().splitlines():
        fields = line.split()
        if len(fields) == 2 and not fields[0].startswith("#"):
            yield fields[0], int(fields[1])


def test_host_values_table(pellomar):
    svc = pellomar()
    cases = list(host_values())
    assert len(cases) > 40
    got = {host: exchange(svc.port, f"GET / HTTP/1.1\r\nHost: {host}\r\n")[0] for host, _ in cases}
    assert got == dict(cases)


@pytest.mark.parametrize("origins, refused", [
    ("null", "null"),
    ("https://exam.example, null", "null"),
    ("https://exam.example,NULL", "NULL"),
    ("https://exam.example,http://127.0.0.1:8080", None),
])
def test_configure_never_allows_the_null_origin(tmp_path, origins, refused):
    """Every browser sends Origin: null from sandboxed frames and data: pages."""
    run = subprocess.run(["cmake", "-S", str(harness.ROOT), "-B", str(tmp_path), "-G", "Unix Makefiles",
                          f"-DPELLOMAR_ALLOWED_ORIGINS={origins}"],
                         capture_output=True, text=True, timeout=300)
    if refused is None:
        assert run.returncode == 0, run.stderr
        assert "PELLOMAR_ALLOWED_ORIGINS" not in run.stderr
        return
    message = " ".join(run.stderr.split())  # CMake wraps its messages
    assert run.returncode != 0
    assert f"PELLOMAR_ALLOWED_ORIGINS holds '{refused}', which is never allowed" in message, run.stderr
    assert "Load the exam page from a real origin" in message
    assert not (tmp_path / "generated" / "settings.h").exists()


def test_http11_without_host_is_a_bad_request(pellomar):
    svc = pellomar()
    for req in (b"GET / HTTP/1.1\r\n\r\n", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"):
        assert harness.raw_exchange(svc.port, req).startswith(b"HTTP/1.1 400 Bad Request\r\n")
    assert harness.raw_exchange(svc.port, b"GET / HTTP/1.0\r\n\r\n").endswith(b"works")
    assert b"| 400 |" not in svc.out()


def test_request_bodies_are_capped(pellomar, closable):
    svc = pellomar(env=TASKLIST_ENV)
    host = f"Host: 127.0.0.1:{svc.port}\r\n"
    # A length over the cap is refused at once, before any of the body is read.
    for target in ("/", "/check/forceclosebannedapp"):
        start = time.monotonic()
        reply = harness.raw_exchange(svc.port, f"POST {target} HTTP/1.1\r\n{host}Expect: 100-continue\r\n"
                                     "Content-Length: 2147483648\r\n\r\n".encode())
        assert reply.startswith(b"HTTP/1.1 413 "), reply
        assert b"100 Continue" not in reply
        assert time.monotonic() - start < 5
    # An 11 MiB form is too large as well.
    form = b"pids=1&pad=" + b"x" * (11 * MiB)
    reply = send_while_reading(svc.port, f"POST /check/forceclosebannedapp HTTP/1.1\r\n{host}"
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               f"Content-Length: {len(form)}\r\n\r\n".encode() + form)
    assert reply.startswith(b"HTTP/1.1 413 "), reply[:100]
    # Under the cap a large form still works.
    proc, pid = closable()
    form = f"pids={pid}&pad=".encode() + b"x" * (9 * MiB)
    status, _, body = exchange(svc.port, f"POST /check/forceclosebannedapp HTTP/1.1\r\n{host}"
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               f"Content-Length: {len(form)}\r\n", form, timeout=120)
    assert (status, body) == (200, b'{"status":"ok"}')
    proc.wait(timeout=30)


def test_streamed_and_parallel_bodies_keep_memory_bounded(pellomar):
    svc = pellomar()
    pid = svc.proc.pid
    assert harness.request(svc.port, "GET", "/")[2] == b"works"
    base = rss_kib(pid)

    # 200 MB as chunks: cut off with 413 once past the cap.
    with socket.create_connection(("127.0.0.1", svc.port), timeout=30) as s:
        s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n")
        chunk = b"100000\r\n" + b"y" * MiB + b"\r\n"
        sent, reply = 0, b""
        while sent < 200 and not reply:
            if select.select([s], [], [], 0)[0]:
                break  # the answer came
            try:
                s.sendall(chunk)
                sent += 1
            except OSError:
                break  # the service closed the connection after its answer
        with contextlib.suppress(OSError):
            reply = s.recv(4096)
    assert reply.startswith(b"HTTP/1.1 413 "), reply
    assert sent < 200, "the whole 200 MB was accepted"
    assert rss_kib(pid) - base < 16 * 1024

    # 100 connections each sending a 9 MiB body to a route that reads none.
    # Each connection has its thread (about 1 MiB resident under Wine); the
    # bodies themselves must add next to nothing.
    body = b"z" * (9 * MiB)
    socks = []
    try:
        for _ in range(100):
            s = socket.create_connection(("127.0.0.1", svc.port), timeout=60)
            s.sendall(f"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(body)}\r\n\r\n".encode())
            socks.append(s)
        harness.wait_until(lambda: rss_kib(pid) - base > 50 * 1024 or None, timeout=10, what="the connection threads")
        time.sleep(1)
        with_connections = rss_kib(pid)
        peak = 0
        for s in socks:
            s.sendall(body)
            peak = max(peak, rss_kib(pid))
        for s in socks:
            with s.makefile("rb") as f:
                assert harness.read_response(f)[2] == b"404 page not found"
    finally:
        for s in socks:
            s.close()
    assert peak - with_connections < 16 * 1024, f"900 MiB of bodies added {(peak - with_connections) // 1024} MiB"
    assert harness.request(svc.port, "GET", "/")[2] == b"works"
