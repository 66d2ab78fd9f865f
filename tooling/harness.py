"""Building blocks of the end-to-end tests: Wine prefixes, Xvfb, the service
process, a raw HTTP client and a test exam server."""
import contextlib
import fcntl
import http.server
import os
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import uuid
from pathlib import Path

from tooling import cmake_cache, prefix

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build"
# The test build (preset mingw-test: test keys, a short fetch bound).
EXE = Path(os.environ.get("PELLOMAR_EXE", BUILD / "mingw-test" / "pellomar.exe"))
FIXTURES = Path(os.environ.get("PELLOMAR_FIXTURES", EXE.parent / "fixtures"))
TEMPLATE = BUILD / "wine-template"
WORK = Path(os.environ.get("PELLOMAR_E2E_WORK", BUILD / "e2e-work"))

BASE_ENV = prefix.BASE_ENV


def cache_value(name, default):
    """A setting of the build under test, read from the CMake cache next to pellomar.exe."""
    return cmake_cache.cache_value(EXE.parent, name, default)


def cache_flag(name, default):
    """A CMake option of the build under test, as a bool."""
    return cache_value(name, default).upper() in ("ON", "TRUE", "1", "YES", "Y")


# What the build under test must answer differently: the production build
# (the release preset) ignores the marker files, saying so in a console line
# after the banner, and matches renamed programs by their original names.
MARKERS_HONOURED = cache_flag("PELLOMAR_MARKERS", "ON")
MATCH_ORIGINAL_NAME = cache_flag("PELLOMAR_MATCH_ORIGINAL_NAME", "OFF")
MARKERS_IGNORED_LINE = (b"marker files ignored: vm.zel, rdp.zel, banapp.zel and zel.debug change nothing "
                        b"in this build\n")


def wait_until(cond, timeout=20.0, interval=0.05, what="condition"):
    """Polls cond() until it returns a true value; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = cond()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port, host="127.0.0.1"):
    with contextlib.suppress(OSError), socket.create_connection((host, port), timeout=0.5):
        return True
    return False


def listening(port):
    """Whether a socket listens on the port (any local address), as the
    kernel's socket tables say: no connection is made. Under Wine a server's
    first connections must be real requests: a connection opened and
    dropped just before the next one arrives can leave that one accepted by
    the wineserver but never handed to the program's accept()
    (CONTRIBUTING.md, "A request that is never accepted")."""
    tables = ("/proc/net/tcp", "/proc/net/tcp6")
    return any(state == "0A" and local == port for local, _, state, _ in tcp_sockets(tables))


def tcp_sockets(tables=("/proc/net/tcp",)):
    """The kernel's TCP sockets: (local port, remote port, state, inode) each,
    the state in the tables' hex (0A listening), inode "0" for a socket that
    no process holds any more."""
    for table in tables:
        with contextlib.suppress(OSError), open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                yield (int(fields[1].rsplit(":", 1)[1], 16), int(fields[2].rsplit(":", 1)[1], 16),
                       fields[3], fields[9])


def ensure_template():
    """Makes the ready Wine prefix once per machine (guarded by a lock file)."""
    BUILD.mkdir(exist_ok=True)
    with open(BUILD / "wine-template.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if (TEMPLATE / ".ready").exists():
            return TEMPLATE
        shutil.rmtree(TEMPLATE, ignore_errors=True)
        prefix.make(TEMPLATE)
        (TEMPLATE / ".ready").write_text("ok\n")
        return TEMPLATE


class Wine:
    """A Wine prefix of one test, copied from the template."""

    def __init__(self, path: Path):
        self.prefix = path
        self.env = prefix.env_for(path)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.temp_dir = path / "drive_c" / "users" / "root" / "Temp"
        self.system32 = path / "drive_c" / "windows" / "system32"
        self._spawned = []
        self._xvfb = None
        self._display = None

    @classmethod
    def from_template(cls, dest: Path):
        template = ensure_template()
        shutil.rmtree(dest, ignore_errors=True)
        # The big, never-written part is linked; the registry and user files are copied.
        subprocess.run(["cp", "-al", str(template), str(dest)], check=True)
        for reg in dest.glob("*.reg"):
            reg.unlink()
            shutil.copy2(template / reg.name, reg)
        users = dest / "drive_c" / "users"
        shutil.rmtree(users)
        shutil.copytree(template / "drive_c" / "users", users, symlinks=True)
        w = cls(dest)
        w.temp_dir.mkdir(parents=True, exist_ok=True)
        return w

    def run(self, *args, timeout=60, env=None, check=False):
        return subprocess.run(["wine", *map(str, args)], env=dict(self.env, **(env or {})),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout, check=check)

    def probe(self, exe, *args, timeout=60):
        """Standard output of a probe fixture that must print something. A
        probe that ends without output or with a failure status is an error
        (never tried again) that carries its status, its output and Wine's
        messages."""
        r = self.run(exe, *args, timeout=timeout)
        if r.returncode == 0 and r.stdout.strip():
            return r.stdout.decode()
        raise RuntimeError(f"the probe {Path(exe).name} {' '.join(map(str, args))} failed: status {r.returncode:#x}, "
                           f"output {r.stdout[-200:]!r}, Wine's messages {r.stderr[-2000:]!r}")

    def spawn(self, *args, env=None, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(["wine", *map(str, args)], env=dict(self.env, **(env or {})), **kw)
        self._spawned.append(p)
        return p

    def warm(self):
        """Starts the prefix's wineserver (kept until close) and lets its session
        start-up finish (wineboot, services, device drivers). A program started
        with a CPU affinity would otherwise be the first of the session, and the
        whole start-up, wineserver included, would inherit that affinity; and a
        service started while the session still starts can wait on it for its
        first answer on a busy machine. Once per prefix."""
        if getattr(self, "_warm", False):
            return
        self._warm = True
        # Status 2: a program of the prefix started it already; it is kept as well.
        rc = subprocess.run(["wineserver", "-p"], env=self.env, stderr=subprocess.DEVNULL, timeout=60).returncode
        if rc not in (0, 2):
            raise RuntimeError(f"wineserver -p failed with status {rc}")
        # Not captured: the session's own programs inherit the output and keep it open.
        subprocess.run(["wine", "cmd", "/c", "exit", "0"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=True)

    def reg_add(self, key, name, type_, data):
        r = self.run("reg", "add", key, "/v", name, "/t", type_, "/d", str(data), "/f")
        assert r.returncode == 0, f"reg add {key} {name}: status {r.returncode:#x}, {r.stdout!r}, {r.stderr[-2000:]!r}"

    def seed_console_session(self, session=1):
        """The console session recorded as the service's own (session 1 under Wine), as on a physical console."""
        prefix.seed_console_session(self.env, session)

    def reg_delete(self, key, name):
        self.run("reg", "delete", key, "/v", name, "/f")

    def display(self):
        """Starts Xvfb and the explorer desktop with its taskbar; returns DISPLAY."""
        if self._display:
            return self._display
        for n in range(100, 200):
            if not Path(f"/tmp/.X11-unix/X{n}").exists() and not Path(f"/tmp/.X{n}-lock").exists():
                break
        disp = f":{n}"
        self._xvfb = subprocess.Popen(["Xvfb", disp, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: Path(f"/tmp/.X11-unix/X{n}").exists(), what="Xvfb")
        self.env["DISPLAY"] = disp
        # The session's start-up done first (with the display), so the desktop
        # does not start beside it on a busy machine.
        self.warm()
        self.reg_add(r"HKCU\Software\Wine\Explorer", "Desktop", "REG_SZ", "shell")
        self.reg_add(r"HKCU\Software\Wine\Explorer\Desktops", "shell", "REG_SZ", "800x600")
        # A long-lived Wine program keeps the desktop (and its taskbar) up.
        # Its messages go beside the prefix, so a desktop that never shows
        # says why.
        messages = self.prefix.with_name(self.prefix.name + "-explorer.log")
        with open(messages, "wb") as log:
            explorer = self.spawn("explorer", "/desktop=shell,800x600", stdout=log, stderr=log)

        def shown():
            if explorer.poll() is not None:
                raise RuntimeError(f"the Wine desktop (explorer) ended with status {explorer.returncode} before its "
                                   f"window showed; its messages: {messages.read_bytes()[-2000:]!r}")
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                                  env=dict(os.environ, DISPLAY=disp), capture_output=True).stdout.strip()
        try:
            wait_until(shown, timeout=60, what="the Wine desktop window")
        except TimeoutError as e:
            raise TimeoutError(f"{e}; explorer still running, its messages: {messages.read_bytes()[-2000:]!r}") from None
        self._display = disp
        return disp

    def close(self):
        for p in self._spawned:
            if p.poll() is None:
                p.kill()
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for p in self._spawned:
            with contextlib.suppress(Exception):
                p.wait(timeout=10)
        if self._xvfb:
            self._xvfb.terminate()
            with contextlib.suppress(Exception):
                self._xvfb.wait(timeout=10)


def prefix_pids(wine, pattern):
    """Linux pids of the prefix's processes whose command line matches the
    regular expression (case-insensitive)."""
    found = []
    for d in Path("/proc").iterdir():
        if not d.name.isdigit():
            continue
        try:
            cmd = (d / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            env = (d / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"WINEPREFIX={wine.prefix}".encode() in env and re.search(pattern, cmd, re.I):
            found.append(int(d.name))
    return found


class Service:
    """pellomar.exe running under Wine, its output captured to files."""

    def __init__(self, wine: Wine, args, env, port, workdir: Path, launcher=(), label="service"):
        self.wine = wine
        self.port = port
        # Kept after the run: build/e2e-work/<test name>-<port>.stdout and .stderr.
        # Services of one test whose port the harness did not choose get a name of their own.
        label = re.sub(r"[^A-Za-z0-9_.-]+", "_", label) + "-" + (str(port) if port else uuid.uuid4().hex[:8])
        self._out_path = workdir / f"{label}.stdout"
        self._err_path = workdir / f"{label}.stderr"
        self._out = open(self._out_path, "wb")
        self._err = open(self._err_path, "wb")
        self.proc = subprocess.Popen([*launcher, "wine", str(EXE), *args], env=dict(wine.env, **(env or {})),
                                     stdin=subprocess.DEVNULL, stdout=self._out, stderr=self._err)

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def out(self):
        return self._out_path.read_bytes()

    def err(self):
        return self._err_path.read_bytes()

    def wait_for(self, pattern, stream="out", timeout=20):
        rx = re.compile(pattern if isinstance(pattern, bytes) else pattern.encode())
        read = self.out if stream == "out" else self.err
        m = wait_until(lambda: rx.search(read()), timeout=timeout, what=f"{pattern!r} on std{stream}")
        return m.group(0)

    def wait_ready(self, timeout=60):
        def ready():
            if self.proc.poll() is not None:
                raise RuntimeError(f"pellomar.exe ended with {self.proc.returncode}: {self.err()!r}")
            return listening(self.port)
        wait_until(ready, timeout=timeout, what=f"pellomar.exe to listen on {self.port}")

    def wait_exit(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def thread_dump(self, why):
        """Writes a thread dump of the running service beside its output
        (build/e2e-work/<test name>-<port>.threads) and returns its path:
        every thread of pellomar.exe as winedbg sees it, pellomar.exe's own
        frames named from pellomar.debug, then every thread of the prefix's
        other Wine processes (the services a first request may wait on) and
        the Unix side (the processes' states and kernel wait channels, the
        sockets of the service's port)."""
        path = self._out_path.with_suffix(".threads")
        with open(path, "w") as f:
            f.write(f"thread dump: {why}\n\n")
            f.write(thread_dump(self.wine, self.proc.pid, self.port))
        return path

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self._out.close()
        self._err.close()


@contextlib.contextmanager
def serving_prefix(name, display=False):
    """For the benchmarks: a Wine prefix of their own (with the explorer
    desktop when display), pellomar.exe serving in it on a free loopback port
    in release mode; yields (wine, service) and removes the prefix after."""
    WORK.mkdir(parents=True, exist_ok=True)
    wine = Wine.from_template(WORK / f"{name}-{os.getpid()}-{uuid.uuid4().hex[:6]}")
    svc = None
    try:
        wine.display() if display else wine.warm()
        port = free_port()
        svc = Service(wine, ["-l", f"127.0.0.1:{port}"], {"PELLOMAR_MODE": "release"}, port, wine.prefix.parent)
        svc.wait_ready()
        yield wine, svc
    finally:
        if svc:
            svc.stop()
        wine.close()
        shutil.rmtree(wine.prefix, ignore_errors=True)


# ------------------------------------------------------------------ thread dumps

def _winedbg(wine, commands, timeout=60):
    """winedbg's output for a list of commands (run with --file, then it exits)."""
    with tempfile.NamedTemporaryFile("w", suffix=".winedbg", dir=wine.prefix.parent, delete=False) as f:
        f.write("\n".join(commands) + "\n")
    try:
        r = subprocess.run(["winedbg", "--file", f.name], env=wine.env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=timeout)
        return r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired as e:
        return (e.stdout or b"").decode(errors="replace") + f"\n(winedbg did not end within {timeout} s)\n"
    finally:
        os.unlink(f.name)


def _pellomar_threads(info_thread):
    """{windows pid: [thread ids]} of every pellomar.exe in winedbg's "info thread" listing."""
    found, current = {}, None
    for line in info_thread.splitlines():
        m = re.match(r"^([0-9a-f]{8}) (.*)$", line)
        if m:
            current = int(m.group(1), 16) if m.group(2).strip().lower() == "pellomar.exe" else None
            if current is not None:
                found[current] = []
        elif current is not None and (t := re.match(r"^\s+([0-9a-f]{8})\s", line)):
            found[current].append(int(t.group(1), 16))
    return found


def _name_frames(text):
    """Adds to each frame of pellomar.exe ("0x... in pellomar (+0x...)") the
    functions (inlined ones first) and lines that pellomar.debug gives the
    call before its return address."""
    debug = EXE.with_suffix(".debug")
    addresses = sorted(set(re.findall(r"(0x[0-9a-f]+) in pellomar \(", text)))
    if not addresses or not debug.exists():
        return text
    r = subprocess.run(["x86_64-w64-mingw32-addr2line", "-a", "-f", "-C", "-i", "-e", str(debug),
                        *[hex(int(a, 16) - 1) for a in addresses]], capture_output=True, text=True, timeout=60)
    # Per address: the address, then a function and its place per inlined level.
    names, lines, i = {}, r.stdout.splitlines(), 0
    while i < len(lines):
        address = int(lines[i], 16) + 1
        i += 1
        calls = []
        while i + 1 < len(lines) and not re.fullmatch(r"0x[0-9a-f]+", lines[i]):
            calls.append(f"{lines[i].split('(')[0]} [{lines[i + 1]}]")
            i += 2
        names[address] = " < ".join(calls)
    return re.sub(r"(0x[0-9a-f]+) in pellomar \((\+0x[0-9a-f]+)\)",
                  lambda m: f"{m.group(1)} in pellomar ({m.group(2)}) {names.get(int(m.group(1), 16), '')}", text)


def _same_prefix(pid, prefix):
    with contextlib.suppress(OSError):
        return f"WINEPREFIX={prefix}".encode() in Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    return False


def _unix_side(unix_pid, wine, port):
    """The Unix side: every thread's state and kernel wait channel for
    pellomar.exe, one line per process of the prefix, and the kernel's view
    of the service's port (a connection still in the listening socket's
    queue was never accepted; an established one shows what it has not
    read)."""
    out = []
    task = Path(f"/proc/{unix_pid}/task")
    if unix_pid and task.exists():
        out.append(f"pellomar.exe, Unix process {unix_pid}: thread, state, kernel wait channel")
        for t in sorted(task.iterdir(), key=lambda p: int(p.name)):
            with contextlib.suppress(OSError):
                state = (t / "stat").read_text().rsplit(")", 1)[1].split()[0]
                out.append(f"  {t.name} {state} {(t / 'wchan').read_text().strip() or '-'}")
    ps = subprocess.run(["ps", "-eo", "pid,stat,wchan:24,etime,time,args"], capture_output=True, text=True).stdout
    out.append("the prefix's processes:")
    out += [line for i, line in enumerate(ps.splitlines())
            if i == 0 or _same_prefix(line.split()[0], wine.prefix)]
    if port:
        out.append(f"sockets of port {port} (ss -tanpoi; a listening socket's Recv-Q counts connections not accepted):")
        ss = subprocess.run(["ss", "-tanpoi", f"( sport = :{port} or dport = :{port} )"],
                            capture_output=True, text=True).stdout
        out += [line.rstrip() for line in ss.splitlines() if line.strip()]
    return "\n".join(out) + "\n"


def thread_dump(wine, unix_pid, port=None):
    """Every thread of the prefix's pellomar.exe (its frames named), then of
    the prefix's other Wine processes, then the Unix side. Attaching stops the
    process only while the stacks are read; nothing is changed."""
    listing = _winedbg(wine, ["info process", "info thread"])
    parts = [listing]
    for pid, tids in _pellomar_threads(listing).items():
        parts.append(_name_frames(_winedbg(wine, [f"attach {pid:#x}", *[f"bt {t:#x}" for t in tids], "detach"])))
    everything = _winedbg(wine, ["bt all"], timeout=120)
    parts.append("== every thread of the prefix's processes\n" + _name_frames(everything))
    parts.append("== the Unix side\n" + _unix_side(unix_pid, wine, port))
    return "\n".join(parts)


# ------------------------------------------------------------------ HTTP client

def held_by_server(port, *peers):
    """Whether a process still holds the server's side of a connection from
    one of the client ports peers to port, as the kernel's socket table says
    (one reading of the table for all of them)."""
    return any(local == port and remote in peers and inode != "0" for local, remote, _, inode in tcp_sockets())


def after_the_server_closed(port, *peers, bound=2.0):
    """Paces a test's requests under Wine: after a connection's answer (the
    server's end of the stream, or an answer with Connection: close), the
    next connection waits until the service has closed its socket of this
    one (of each of peers), at most bound seconds in all. A connection that arrives while the one
    before it is still being closed can be accepted by the wineserver and
    never handed to the program's accept() (CONTRIBUTING.md, "A request that
    is never accepted"). Nothing is retried and nothing is judged here: each
    request is still made once, with its own bound."""
    deadline = time.monotonic() + bound
    while held_by_server(port, *peers) and time.monotonic() < deadline:
        time.sleep(0.002)


def raw_exchange(port, data: bytes, timeout=10, read_until_close=True):
    """Sends bytes and returns everything the server sends until it closes (or the timeout)."""
    closed = False
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        peer = s.getsockname()[1]
        s.sendall(data)
        chunks = []
        with contextlib.suppress(socket.timeout):
            while True:
                b = s.recv(65536)
                if not b:
                    closed = True
                    break
                chunks.append(b)
                if not read_until_close:
                    break
    if closed:
        after_the_server_closed(port, peer)
    return b"".join(chunks)


def read_response(sock_file, head_only=False):
    """Reads one response from a socket file: (status, headers lower-case, body, raw head)."""
    status_line = sock_file.readline()
    if not status_line:
        raise ConnectionError("connection closed before a response")
    raw = status_line
    status = int(status_line.split()[1])
    headers = {}
    while True:
        line = sock_file.readline()
        raw += line
        if line in (b"\r\n", b"\n", b""):
            break
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    body = b""
    if not head_only:
        n = int(headers.get("content-length", "0"))
        body = sock_file.read(n) if n else b""
    return status, headers, body, raw


def request(port, method, target, headers=None, body=b"", timeout=30, version="1.1"):
    """One request on a fresh connection: (status, headers lower-case, body)."""
    hdrs = {"Host": f"127.0.0.1:{port}", "Connection": "close"}
    hdrs.update(headers or {})
    if body:
        hdrs.setdefault("Content-Length", str(len(body)))
    head = f"{method} {target} HTTP/{version}\r\n" + "".join(f"{k}: {v}\r\n" for k, v in hdrs.items()) + "\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        peer = s.getsockname()[1]
        s.sendall(head.encode("latin-1") + body)
        with s.makefile("rb") as f:
            status, headers_out, body_out, _ = read_response(f, head_only=(method == "HEAD"))
    if "close" in (hdrs["Connection"].lower(), headers_out.get("connection", "").lower()):
        after_the_server_closed(port, peer)
    return status, headers_out, body_out


class Http:
    request = staticmethod(request)
    raw = staticmethod(raw_exchange)
    read_response = staticmethod(read_response)


# ------------------------------------------------------------------ exam server

class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        srv = self.server.exam
        srv.requests.append(("GET", self.path))
        path = self.path.split("?", 1)[0]
        if path in srv.hangs:
            srv.hang_event.wait(600)
            return
        route = srv.routes.get(path)
        if route is None:
            status, body = 404, b"404 page not found"
        elif callable(route):
            return route(self)
        else:
            status, body = route
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for k, v in srv.extra_headers.get(path, {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class ExamServer:
    """A scripted exam server on 127.0.0.1 (plain HTTP or HTTPS)."""

    def __init__(self, tls_context=None):
        self.routes = {}
        self.requests = []
        self.hangs = set()
        self.extra_headers = {}
        self.hang_event = threading.Event()
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self.httpd.daemon_threads = True
        self.httpd.exam = self
        self.port = self.httpd.server_address[1]
        if tls_context:
            self.httpd.socket = tls_context.wrap_socket(self.httpd.socket, server_side=True)
            self.base = f"https://localhost:{self.port}"
        else:
            self.base = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def hang(self, path):
        self.hangs.add(path)

    def redirect(self, path, location, status=302):
        self.routes[path] = (status, b"")
        self.extra_headers[path] = {"Location": location}

    def close(self):
        self.hang_event.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def package(src, msi):
    """scripts/package.sh over a folder of the two programs: the CompletedProcess (text)."""
    return subprocess.run(["bash", str(ROOT / "scripts/package.sh"), str(src), str(msi)],
                          capture_output=True, text=True, timeout=120)


class TunnelProxy:
    """An HTTP proxy on 127.0.0.1 that answers every CONNECT by tunnelling to
    one local port, whatever host the client names: an https URL of a name
    that resolves nowhere (https://exam.pellomar.test) reaches a local test
    server, as one elsewhere on the network. .connects lists the targets asked for."""

    def __init__(self, to_port):
        self.to_port = to_port
        self.connects = []
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.base = f"http://127.0.0.1:{self.port}"
        self.closed = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while not self.closed.is_set():
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._tunnel, args=(client,), daemon=True).start()

    def _tunnel(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            line = head.split(b"\r\n", 1)[0].decode(errors="replace")
            method, target = (line.split(" ") + ["", ""])[:2]
            if method != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            self.connects.append(target)
            with socket.create_connection(("127.0.0.1", self.to_port)) as upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                rest = head.split(b"\r\n\r\n", 1)[1]
                if rest:
                    upstream.sendall(rest)
                pairs = {client: upstream, upstream: client}
                while True:
                    ready, _, _ = select.select(list(pairs), [], [], 30)
                    if not ready:
                        return
                    for r in ready:
                        data = r.recv(65536)
                        if not data:
                            return
                        pairs[r].sendall(data)

    def close(self):
        self.closed.set()
        self.sock.close()


class TestCA:
    """A certificate authority made for one test run, trusted by the machine's
    store (which Wine reads) only while the run lasts."""

    ANCHOR = Path("/usr/local/share/ca-certificates/pellomar-e2e-test-ca.crt")

    def __init__(self, workdir: Path):
        self.dir = Path(tempfile.mkdtemp(prefix="ca-", dir=workdir))
        d = self.dir

        def ssl_run(*args):
            subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=d)

        ssl_run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt",
                "-days", "2", "-subj", "/CN=Pellomar E2E Test CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        # exam.pellomar.test: the name a TunnelProxy carries to a local server.
        (d / "ext.cnf").write_text("basicConstraints=CA:FALSE\n"
                                   "subjectAltName=DNS:localhost,DNS:127.0.0.1,DNS:exam.pellomar.test\n"
                                   "extendedKeyUsage=serverAuth\n")
        ssl_run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=localhost")
        ssl_run("x509", "-req", "-in", "srv.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", "srv.crt", "-days", "2", "-extfile", "ext.cnf")
        # A second, untrusted authority for the negative case.
        ssl_run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "bad.key", "-out", "bad.crt",
                "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost")
        self.installed = False

    def context(self, trusted=True):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if trusted:
            ctx.load_cert_chain(self.dir / "srv.crt", self.dir / "srv.key")
        else:
            ctx.load_cert_chain(self.dir / "bad.crt", self.dir / "bad.key")
        return ctx

    def install(self):
        if self.installed:
            return
        self.ANCHOR.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(self.dir / "ca.crt", self.ANCHOR)
        subprocess.run(["update-ca-certificates"], check=True, capture_output=True)
        self.installed = True

    def uninstall(self):
        if self.installed:
            self.ANCHOR.unlink(missing_ok=True)
            subprocess.run(["update-ca-certificates", "--fresh"], capture_output=True)
            self.installed = False
