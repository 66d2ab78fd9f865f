"""The service core of the real pellomar.exe under Wine: start-up output,
the option, the mode variable, dispatch, limits, concurrency, the request log."""
import re
import socket
import subprocess
import time

from tooling import harness

BANNER = rb"Pellomar, version:1\.1, build time: \d{4}-\d\d-\d\d/\d\d:\d\d:\d\d, branch: [^,]+, commit: [0-9a-f]{40}\n"
ENTRY = rb"\[PELLOMAR\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| %d \| {1,12}\S+ \| +%s \|%s\n"


def entry(status, method, path, client=b"127.0.0.1"):
    return ENTRY % (status, re.escape(client), re.escape(b" " + method.ljust(7) + b" " + b" " + path))


def test_release_mode_writes_only_the_banner_and_root_works(pellomar, http):
    svc = pellomar()
    status, headers, body = http.request(svc.port, "GET", "/")
    assert (status, headers["content-type"], body) == (200, "text/plain; charset=utf-8", b"works")
    status, _, body = http.request(svc.port, "GET", "/?x=1")
    assert (status, body) == (200, b"works")
    svc.wait_for(rb'"/\?x=1"\n')
    out = svc.out()
    assert re.fullmatch(BANNER + entry(200, b"GET", b'"/"') + entry(200, b"GET", b'"/?x=1"'), out), out
    assert b"\x1b[" not in out  # standard output is a file: no colours
    assert svc.err() == b""


def test_debug_mode_writes_both_warning_blocks(pellomar):
    for env in ({}, {"PELLOMAR_MODE": ""}, {"PELLOMAR_MODE": "debug"}):
        svc = pellomar(env=env)
        # The warnings are written by the output writer, which may still be at
        # work when the port opens: wait for their end.
        svc.wait_for(rb" - using code:\t[^\n]*\n\n", timeout=60)
        out = svc.out()
        m = re.fullmatch(BANNER + rb"(.*)", out, re.S)
        assert m, out
        warnings = m.group(1)
        lines = warnings.split(b"\n")
        assert lines[0].startswith(b"[PELLOMAR-debug] [WARNING] ") and lines[1] == b""
        assert lines[2].startswith(b"[PELLOMAR-debug] [WARNING] ") and b"release" in lines[2]
        assert lines[3] == b" - using env:\tset PELLOMAR_MODE=release"
        assert lines[4].startswith(b" - using code:\t")
        assert lines[5:] == [b"", b""]
        svc.stop()


def test_unknown_mode_ends_with_status_2_before_the_banner(pellomar):
    svc = pellomar(env={"PELLOMAR_MODE": "Release"}, wait=False)
    assert svc.wait_exit(60) == 2
    assert svc.out() == b""
    err = svc.err()
    for word in (b'"Release"', b'"debug"', b'"release"', b'"test"'):
        assert word in err


def test_second_instance_on_the_same_address_ends_quietly_with_status_0(pellomar, http):
    first = pellomar()
    second = pellomar(args=["-l", f"127.0.0.1:{first.port}"], env={}, wait=False)
    assert second.wait_exit(60) == 0
    out = second.out()
    assert re.fullmatch(BANNER + rb"\[PELLOMAR-debug\] \[WARNING\] .*\n\n", out, re.S), out
    assert second.err() == b""
    assert http.request(first.port, "GET", "/")[2] == b"works"


def test_listen_option_forms(pellomar, http):
    port = harness.free_port()
    svc = pellomar(args=[f"-l=127.0.0.1:{port}"], port=None, wait=False)
    svc.port = port
    svc.wait_ready()
    assert http.request(port, "GET", "/")[2] == b"works"
    # Malformed or out-of-range addresses are listen failures: the banner, nothing else, status 0.
    for address in ("999.1.1.1:80", "127.0.0.1:99999", "127.0.0.1:65536", "127.0.0.1:+80"):
        bad = pellomar(args=["-l", address], wait=False)
        assert bad.wait_exit(60) == 0, address
        assert re.fullmatch(BANNER, bad.out()) and bad.err() == b"", address


def test_listen_on_localhost_takes_its_ipv4_address(pellomar, http, tmp_path):
    # Windows resolves localhost to ::1 first, then 127.0.0.1; so does this
    # hosts file, put in place for the service's process alone.
    hosts = tmp_path / "hosts"
    hosts.write_text("::1 localhost\n127.0.0.1 localhost\n")
    launcher = ("unshare", "-m", "sh", "-c", f'mount --bind "{hosts}" /etc/hosts && exec "$@"', "sh")
    probe = subprocess.run([*launcher, "getent", "ahosts", "localhost"], capture_output=True, text=True)
    assert probe.stdout.startswith("::1 "), probe
    port = harness.free_port()
    pellomar(args=["-l", f"localhost:{port}"], port=port, launcher=launcher)
    assert http.request(port, "GET", "/")[2] == b"works"
    assert not harness.port_open(port, host="::1")


def test_dispatch_rules(pellomar, http):
    svc = pellomar()
    for method, target in [("HEAD", "/"), ("OPTIONS", "/"), ("POST", "/check/canenter"), ("GET", "/exam/enter"),
                           ("GET", "/Check/canenter"), ("DELETE", "/exam/exit")]:
        status, headers, body = http.request(svc.port, method, target)
        assert status == 404, (method, target)
        assert headers["content-type"] == "text/plain"
        assert headers["content-length"] == "18"
        assert body == (b"" if method == "HEAD" else b"404 page not found")
    svc.wait_for(rb'DELETE   "/exam/exit"\n')

    before = svc.out()
    status, headers, body = http.request(svc.port, "GET", "/check/canenter/?d=ab")
    assert (status, headers["location"]) == (301, "/check/canenter?d=ab")
    assert headers["content-type"] == "text/html; charset=utf-8"
    assert body == b'<a href="/check/canenter?d=ab">Moved Permanently</a>.\n\n'
    status, headers, body = http.request(svc.port, "POST", "/exam/enter/")
    assert (status, headers["location"], body) == (307, "/exam/enter", b"")
    assert "content-type" not in headers
    status, _, body = http.request(svc.port, "GET", "/")
    harness.wait_until(lambda: svc.out()[len(before):].count(b"\n") >= 1, what="the entry of GET /")
    assert re.fullmatch(entry(200, b"GET", b'"/"'), svc.out()[len(before):])  # the redirects are not logged


def test_limits_and_malformed_requests(pellomar):
    svc = pellomar()
    big = b"GET / HTTP/1.1\r\n" + b"".join(b"X-F%d: %s\r\n" % (i, b"a" * 50000) for i in range(25)) + b"\r\n"
    assert harness.raw_exchange(svc.port, big).startswith(b"HTTP/1.1 431 ")
    # The limit is on the whole head: one line of 70,000 bytes in a small head is fine.
    long_line = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + b"a" * 70000 + b"\r\nConnection: close\r\n\r\n"
    assert harness.raw_exchange(svc.port, long_line).endswith(b"works")
    over = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + b"a" * ((1 << 20) + 8192) + b"\r\n\r\n"
    assert harness.raw_exchange(svc.port, over).startswith(b"HTTP/1.1 431 ")
    assert harness.raw_exchange(svc.port, b"NOT HTTP\r\n\r\n").startswith(b"HTTP/1.1 400 ")
    ok = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"".join(b"X-F%d: %s\r\n" % (i, b"a" * 50000) for i in range(20)) + \
        b"Connection: close\r\n\r\n"
    assert harness.raw_exchange(svc.port, ok).endswith(b"works")


def test_persistent_http10_and_http11(pellomar):
    svc = pellomar()
    with socket.create_connection(("127.0.0.1", svc.port), timeout=10) as s, s.makefile("rb") as f:
        for req in (b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", b"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"):
            s.sendall(req)
            status, _, body, _ = harness.read_response(f)
            assert (status, body) == (200, b"works")


def test_forwarded_client_address_in_the_log(pellomar, http):
    svc = pellomar()
    http.request(svc.port, "GET", "/", headers={"X-Forwarded-For": "10.9.8.7, 10.0.0.1"})
    http.request(svc.port, "GET", "/a", headers={"X-Forwarded-For": "junk", "X-Real-IP": "192.0.2.5"})
    svc.wait_for(rb'"/a"\n')
    out = svc.out()
    assert re.search(rb"\|        10\.9\.8\.7 \| GET ", out), out
    assert re.search(rb"\|       192\.0\.2\.5 \| GET ", out), out


def test_hanging_connections_do_not_block_others(pellomar, http):
    svc = pellomar()
    socks = []
    try:
        for i in range(200):
            s = socket.create_connection(("127.0.0.1", svc.port), timeout=10)
            socks.append(s)
            if i < 50:
                s.sendall(b"GET / HTTP/1.1\r\nX-Never-Ends: ")
            else:
                s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        for s in socks[50:]:
            assert s.recv(4096).startswith(b"HTTP/1.1 200 OK")
        start = time.monotonic()
        assert http.request(svc.port, "GET", "/")[2] == b"works"
        assert time.monotonic() - start < 5
    finally:
        for s in socks:
            s.close()
