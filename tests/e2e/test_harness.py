"""The harness itself: a probe fixture that fails is a failure of the test,
at once; a test that times out leaves a thread dump of its service; a
request returns once the service has closed its side of the connection; the
load test's burst closes nothing until every answer is in."""
import re
import socket
from pathlib import Path

import pytest

from tooling import harness, load

pytest_plugins = "pytester"


@pytest.mark.parametrize("command, status", [
    ("echo once>>C:\\probe-runs.txt & echo half & exit 3", "status 0x3"),  # a failure status, with output
    ("echo once>>C:\\probe-runs.txt", "status 0x0"),  # success, but nothing printed
])
def test_a_failed_probe_is_an_error_and_runs_once(wine, command, status):
    with pytest.raises(RuntimeError, match="failed: " + status) as failure:
        wine.probe("cmd", "/c", command)
    assert "Wine's messages" in str(failure.value)
    runs = (wine.prefix / "drive_c" / "probe-runs.txt").read_text().split()
    assert runs == ["once"]


# A test whose request gets no answer in time (its head never ends, so the
# service waits for the rest): it fails once, and its service's threads are
# dumped while it still waits.
STALLED_TEST = '''
import socket

held = []

def test_a_request_without_an_answer(pellomar):
    svc = pellomar()
    held.append(socket.create_connection(("127.0.0.1", svc.port), timeout=2))
    held[0].sendall(b"GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n")
    held[0].recv(1)
'''


def test_a_timed_out_request_leaves_a_thread_dump_beside_the_output(pytester, monkeypatch):
    root = Path(harness.__file__).resolve().parents[1]
    monkeypatch.setenv("PYTHONPATH", str(root))
    pytester.makeconftest((Path(__file__).parent / "conftest.py").read_text())
    pytester.makepyfile(test_stalled=STALLED_TEST)
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "-rA", timeout=300)
    result.assert_outcomes(failed=1)
    text = result.stdout.str()
    assert text.count("TimeoutError") >= 1 and "rerun" not in text
    dump = Path(re.search(r"pellomar\.exe on port \d+: (\S+\.threads)", text).group(1))
    assert dump.parent == harness.WORK and dump.with_suffix(".stdout").exists()
    threads = dump.read_text()
    assert threads.startswith("thread dump: test_stalled.py::test_a_request_without_an_answer: TimeoutError")
    # pellomar.exe's own frames are named: the connection's thread waits in its read.
    serving = r"in pellomar \(\+0x[0-9a-f]+\) .*read_header.* < ServeOne \[build/./src/service/server.cpp:\d+\]"
    assert re.search(serving, threads), threads
    assert "services.exe" in threads and "== the Unix side" in threads
    assert re.search(rf"ESTAB +\d+ +\d+ +127\.0\.0\.1:{dump.stem.rsplit('-', 1)[1]} ", threads), "the held connection"


def test_a_request_returns_once_the_service_has_closed_its_socket(pellomar, monkeypatch):
    """The pacing of sequential requests (harness.after_the_server_closed):
    a connection the service still holds is seen as held, and request()
    returns only once the service has let go of its side."""
    svc = pellomar()
    with socket.create_connection(("127.0.0.1", svc.port), timeout=10) as open_one:
        peer = open_one.getsockname()[1]
        harness.wait_until(lambda: harness.held_by_server(svc.port, peer), what="the service to hold the connection")
    harness.wait_until(lambda: not harness.held_by_server(svc.port, peer), what="the service to close the connection")
    peers = []
    real = socket.create_connection

    def noting_peer(*args, **kw):
        s = real(*args, **kw)
        peers.append(s.getsockname()[1])
        return s

    monkeypatch.setattr(socket, "create_connection", noting_peer)
    for _ in range(3):
        status, _, _ = harness.request(svc.port, "GET", "/")
        assert status == 200
        assert not harness.held_by_server(svc.port, peers[-1])


@pytest.mark.parametrize("hold", [True, False])
def test_a_held_burst_closes_nothing_until_every_answer_is_in(pellomar, monkeypatch, hold):
    """The load test's burst (load.burst): held, no connection of it closes
    while others are still waiting for their answer, and once it returns the
    service holds none of them; not held, connections close as they go (the
    shape that can lose one under Wine)."""
    svc = pellomar()
    made, closed_at_answers = [], []
    real_connect, real_read = socket.create_connection, load.read_answer

    def noting_socket(*args, **kw):
        s = real_connect(*args, **kw)
        made.append(s)
        return s

    def noting_closed(s):
        data = real_read(s)
        closed_at_answers.append(sum(m.fileno() == -1 for m in made))
        return data

    monkeypatch.setattr(socket, "create_connection", noting_socket)
    monkeypatch.setattr(load, "read_answer", noting_closed)
    seconds, lost = load.burst(svc.port, 40, hold=hold)
    assert lost == 0 and len(closed_at_answers) == 40 and seconds > 0
    assert all(m.fileno() == -1 for m in made)
    if hold:
        assert max(closed_at_answers) == 0, closed_at_answers
        peers = {port for local, port, state, _ in harness.tcp_sockets() if local == svc.port and state != "0A"}
        assert not any(harness.held_by_server(svc.port, p) for p in peers)
    else:
        assert max(closed_at_answers) > 0, closed_at_answers
