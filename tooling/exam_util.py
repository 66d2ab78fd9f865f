"""Helpers of the exam lock tests: a window that records the keys it gets,
a second program's keyboard hook, keys typed with xdotool, the taskbar state,
and a request left open."""
import os
import socket
import subprocess
import time

from tooling import harness


def xdotool(display, *args):
    subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=display), check=True,
                   capture_output=True, timeout=60)


def unlock_gesture():
    """The gesture the tested build uses: (vk, flags, count), from the
    CMakeCache.txt next to pellomar.exe, else the defaults."""
    return (int(harness.cache_value("PELLOMAR_UNLOCK_VK", "0x7B"), 0),
            int(harness.cache_value("PELLOMAR_UNLOCK_FLAGS", "0x80"), 0),
            int(harness.cache_value("PELLOMAR_UNLOCK_COUNT", "10"), 0))


def taskbar_state(wine, window_class=None):
    """"visible", "hidden" or "none", as the fixture exam_taskbar.exe sees it;
    with a class, the state of every window of that class, blank-separated."""
    args = [window_class] if window_class else []
    return wine.probe(harness.FIXTURES / "exam_taskbar.exe", *args).strip()


class KeyRecorder:
    """The fixture exam_keyrec.exe: a focused window that logs every key message."""

    def __init__(self, wine, path):
        self.wine = wine
        self.display = wine.display()
        self.path = path
        self._file = open(path, "wb")
        self.proc = wine.spawn(harness.FIXTURES / "exam_keyrec.exe", stdout=self._file)
        harness.wait_until(lambda: self.text().startswith("ready"), timeout=30, what="the key recorder window")
        self.focus()

    def focus(self):
        """Clicks into the window: keys reach Wine only while its desktop has
        the X focus, and showing the taskbar (SW_SHOW) activates the taskbar."""
        xdotool(self.display, "mousemove", 400, 300, "click", 1)
        self.sync()

    def text(self):
        return self.path.read_bytes().decode()

    def _all(self):
        return self.text().splitlines()[1:]

    def keys(self, *names, delay=60):
        xdotool(self.display, "key", "--delay", delay, *names)

    def sync(self):
        """Types "a" and waits until the window got its release: every key typed
        before it has been delivered (or swallowed) by then. Returns the lines
        that arrived since the last sync, without the marker's own two."""
        start = getattr(self, "_seen", 0)
        harness.wait_until(lambda: len(self._all()) >= start, timeout=5, what="the recorder file")
        self.keys("a")
        harness.wait_until(lambda: "up 41" in self._all()[start:], timeout=20, what="the marker key at the window")
        lines = self._all()[start:]
        cut = lines.index("up 41")
        self._seen = start + cut + 1
        return [l for l in lines[:cut] if l != "down 41"]

    def close(self):
        self.proc.kill()
        self._file.close()


class HookSpy:
    """The fixture exam_hookspy.exe: a low-level keyboard hook installed after
    the service's, which records every key event it sees and passes it on."""

    def __init__(self, wine, path):
        self.path = path
        self._file = open(path, "wb")
        self.proc = wine.spawn(harness.FIXTURES / "exam_hookspy.exe", stdout=self._file)
        harness.wait_until(lambda: path.read_bytes().startswith(b"ready"), timeout=30, what="the spy's hook")

    def events(self):
        """"<vk> <flags>" lines in hex, in the order seen."""
        return self.path.read_text().splitlines()[1:]

    def close(self):
        self.proc.kill()
        self._file.close()


class OpenRequest:
    """A request sent on a connection of its own whose answer is read later."""

    def __init__(self, port, method, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.sendall(f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                          "Connection: close\r\n\r\n".encode())
        self.file = self.sock.makefile("rb")

    def answered(self, wait=0.5):
        """Whether any answer bytes arrived within wait seconds."""
        self.sock.settimeout(wait)
        try:
            return bool(self.sock.recv(1, socket.MSG_PEEK))
        except (socket.timeout, BlockingIOError):
            return False

    def response(self, timeout=20):
        self.sock.settimeout(timeout)
        status, headers, body, _ = harness.read_response(self.file)
        return status, headers, body

    def close(self):
        self.file.close()
        self.sock.close()


def wait_until_gone(pred, seconds):
    """Checks that pred stays false for the given time (a negative wait)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return False
        time.sleep(0.1)
    return True
