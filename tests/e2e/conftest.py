"""End-to-end harness: runs the real pellomar.exe under Wine.

Fixtures:
  wine        -> harness.Wine: a Wine prefix made for this test from a ready copy.
                 .prefix, .env, .temp_dir (the prefix's C:\\users\\root\\Temp), .system32,
                 .run(*args, timeout=60) -> CompletedProcess (`wine ARGS...`, bytes captured),
                 .reg_add(key, name, type, data), .reg_delete(key, name),
                 .spawn(*args) -> Popen (a Wine program left running, stopped at teardown),
                 .display() -> DISPLAY: Xvfb plus the explorer "shell" desktop with its taskbar.
  pellomar    -> factory pellomar(args=None, env=None, port=None, display=False, wait=True,
                 launcher=()) (launcher: a command put before `wine`, e.g. taskset)
                 -> harness.Service. Listens on a free loopback port unless args hold -l.
                 Service: .port, .url(path), .proc, .out() / .err() (bytes so far),
                 .wait_for(regex, stream="out"|"err", timeout=20), .wait_exit(timeout), .stop().
                 env defaults to PELLOMAR_MODE=release unless given.
  http        -> harness.Http: .request(port, method, target, headers=None, body=b"")
                 -> (status, headers lower-case, body); .raw(port, bytes) -> bytes.
  exam_server -> factory exam_server(tls=False, trusted=True) -> harness.ExamServer:
                 .base, .routes[path] = (status, body) or callable(handler), .requests,
                 .hang(path), .redirect(path, location, status=302). With tls=True its
                 certificate comes from a test CA trusted for this run only (also for
                 the name exam.pellomar.test).
  tunnel_proxy -> factory tunnel_proxy(to_port) -> harness.TunnelProxy: .base (set it as
                 HTTPS_PROXY), .connects; every CONNECT reaches 127.0.0.1:to_port.
  packages    -> (module) packages of the test build's programs as three builds by their file
                 versions: "older", "newer" and "again" (newer's version, pellomar.exe with
                 bytes appended), each (msi, program folder, version "1.1.N").
"""
import os
import re
import subprocess
import uuid

import pytest

from tooling import harness


def pytest_configure(config):
    harness.WORK.mkdir(parents=True, exist_ok=True)
    if not harness.EXE.exists():
        raise pytest.UsageError(f"{harness.EXE} is missing: build the test build first with "
                               "`scripts/setup.sh mingw-test` (or name another build with PELLOMAR_EXE)")


@pytest.fixture
def wine():
    w = harness.Wine.from_template(harness.WORK / f"prefix-{os.getpid()}-{uuid.uuid4().hex[:8]}")
    try:
        yield w
    finally:
        w.close()
        import shutil
        shutil.rmtree(w.prefix, ignore_errors=True)


# A request, a wait for output or a probe that timed out: the services still
# running are caught in the act.
TIMEOUTS = (TimeoutError, subprocess.TimeoutExpired)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """When a test fails with a timeout, a thread dump of each service it
    started that still runs is kept beside the service's output (before the
    fixtures stop them), and the report names it; a test that timed out
    before any service ran (a desktop that did not come up) gets a dump of
    its prefix's processes. Nothing is tried again."""
    outcome = yield
    report = outcome.get_result()
    if call.when != "call" or call.excinfo is None or not call.excinfo.errisinstance(TIMEOUTS):
        return
    why = f"{item.nodeid}: {call.excinfo.typename}: {call.excinfo.value}"
    running = [svc for svc in getattr(item, "pellomar_services", []) if svc.proc.poll() is None]
    for svc in running:
        report.sections.append(("thread dump", f"pellomar.exe on port {svc.port}: {svc.thread_dump(why)}"))
    wine = item.funcargs.get("wine")
    if not running and wine is not None:
        path = harness.WORK / (re.sub(r"[^A-Za-z0-9_.-]+", "_", item.name) + "-prefix.threads")
        path.write_text(f"thread dump: {why}\n\n" + harness.thread_dump(wine, None))
        report.sections.append(("thread dump", f"the test's Wine prefix: {path}"))


@pytest.fixture
def pellomar(wine, request):
    started = []
    request.node.pellomar_services = started

    def start(args=None, env=None, port=None, display=False, wait=True, launcher=()):
        args = list(args or [])
        if "-l" not in args and not any(a.startswith("-l=") for a in args):
            port = port or harness.free_port()
            args = ["-l", f"127.0.0.1:{port}", *args]
        if display:
            wine.display()
        wine.warm()  # the session's start-up done first, not beside the service's first answer
        run_env = {"PELLOMAR_MODE": "release"} if env is None else env
        svc = harness.Service(wine, args, run_env, port, wine.prefix.parent, launcher, label=request.node.name)
        started.append(svc)
        if wait and port:
            svc.wait_ready()
        return svc

    yield start
    for svc in started:
        svc.stop()


@pytest.fixture
def http():
    return harness.Http


@pytest.fixture(scope="session")
def test_ca():
    ca = harness.TestCA(harness.WORK)
    yield ca
    ca.uninstall()


def _closed_at_teardown(make):
    """A factory fixture's body: make() builds one object; every one built is closed at teardown."""
    made = []

    def factory(*args, **kwargs):
        made.append(make(*args, **kwargs))
        return made[-1]

    yield factory
    for obj in made:
        obj.close()


@pytest.fixture
def exam_server(request):
    def make(tls=False, trusted=True):
        ctx = None
        if tls:
            ca = request.getfixturevalue("test_ca")
            ca.install()
            ctx = ca.context(trusted=trusted)
        return harness.ExamServer(ctx)

    yield from _closed_at_teardown(make)


@pytest.fixture
def tunnel_proxy():
    yield from _closed_at_teardown(harness.TunnelProxy)


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    from tooling.file_version import file_version, with_file_version
    programs = harness.EXE.parent
    work = tmp_path_factory.mktemp("packages", numbered=True)
    built = file_version(programs / "pellomar.exe")
    major_minor, n = built.rsplit(".", 2)[0], int(built.split(".")[2])
    # Versions of the build's own length: the texts in the resource keep their size.
    older, newer = (n - 1, n) if len(str(n - 1)) == len(str(n)) else (n, n + 1)
    out = {}
    for name, build in (("older", older), ("newer", newer), ("again", newer)):
        src = work / name
        src.mkdir()
        version = f"{major_minor}.{build}"
        for program in ("pellomar.exe", "pellomar-start.exe"):
            with_file_version(programs / program, src / program, version + ".0")
        if name == "again":
            with open(src / "pellomar.exe", "ab") as f:
                f.write(b"\0another build of the same version\0")
        msi = work / f"pellomar-{name}.msi"
        r = harness.package(src, msi)
        assert r.returncode == 0, r.stderr
        out[name] = (msi, src, version)
    return out
