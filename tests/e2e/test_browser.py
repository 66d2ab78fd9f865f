"""A real browser (headless Chromium) on the candidate's desktop: a page of
another site cannot drive the service, while a page on the machine itself
still can."""
import contextlib
import http.server
import os
import shutil
import subprocess
import tempfile
import threading

import pytest

from tooling import exam_util, harness

CHROMIUM = shutil.which("chromium")
TASKLIST_ENV = {"PELLOMAR_MODE": "release", "WINEDLLOVERRIDES": "mscoree,mshtml=;tasklist.exe=n"}

# An image load of the taskbar endpoint, then a plain form post of forceclose:
# nothing a page needs permission for.
PAGE = """<!doctype html><html><body>
<form id="f" method="POST" action="http://127.0.0.1:{svc}/check/forceclosebannedapp">
  <input name="pids" value="{pid}">
</form>
<img src="http://127.0.0.1:{svc}/exam/taskbar?action=hide"
     onload="document.getElementById('f').submit()" onerror="document.getElementById('f').submit()">
</body></html>"""


@contextlib.contextmanager
def page_server(html):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            body = html.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    try:
        yield srv.server_address[1]
    finally:
        srv.shutdown()
        srv.server_close()


def browse(url):
    """Opens url in headless Chromium, where the name evil.example points at
    127.0.0.1 (as a site that re-points its own name would), and returns the DOM."""
    with tempfile.TemporaryDirectory() as profile:
        r = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                            "--no-first-run", "--disable-background-networking", "--disable-component-update",
                            "--disable-sync", f"--user-data-dir={profile}",
                            "--host-resolver-rules=MAP evil.example 127.0.0.1",
                            "--virtual-time-budget=8000", "--dump-dom", url],
                           capture_output=True, timeout=120, env=dict(os.environ, DISPLAY=""))
        return r.stdout.decode(errors="replace")


@pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed (scripts/setup.sh installs it)")
def test_a_foreign_page_cannot_drive_the_service(wine, pellomar):
    shutil.copy(harness.FIXTURES / "close_tasklist.exe", wine.system32 / "tasklist.exe")
    svc = pellomar(env=TASKLIST_ENV, display=True)
    exe = wine.prefix / "drive_c" / "close_sleeper.exe"
    shutil.copy(harness.FIXTURES / "close_sleeper.exe", exe)
    proc = wine.spawn(exe, stdout=subprocess.PIPE)
    pid = int(proc.stdout.readline())
    assert exam_util.taskbar_state(wine) == "visible"

    with page_server(PAGE.format(svc=svc.port, pid=pid)) as page_port:
        # Another site's page: the image is marked cross-site, the form post
        # carries the site's origin. Both are refused and logged.
        browse(f"http://evil.example:{page_port}/")
        svc.wait_for(rb'Error #01: refused: foreign origin "http://evil\.example:\d+"\n', timeout=60)
        svc.wait_for(rb'Error #01: refused: cross-site request \(Sec-Fetch-Site: cross-site\)\n', timeout=60)
        assert proc.poll() is None
        assert exam_util.taskbar_state(wine) == "visible"

        # DNS rebinding: the site's own name now points at the service; the
        # browser's request names that host and is refused.
        dom = browse(f"http://evil.example:{svc.port}/")
        assert "works" not in dom and "403 Forbidden" in dom, dom
        svc.wait_for(rb'Error #01: refused: foreign host "evil\.example:\d+"\n')

        # The same page served from the machine itself still works.
        browse(f"http://127.0.0.1:{page_port}/")
        assert proc.wait(timeout=60) is not None
        harness.wait_until(lambda: exam_util.taskbar_state(wine) == "hidden", timeout=30, what="the taskbar hidden")
