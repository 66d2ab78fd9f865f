"""End-to-end harness: runs the real pellomar.exe under Wine.

API (fixtures):
  wine        -> Wine: a Wine prefix made for this test from a ready copy.
                 .prefix (Path), .env (dict for subprocess), .temp_dir (Path: the
                 prefix's temporary directory, C:\\users\\root\\Temp),
                 .system32 (Path), .run(*args, timeout=60) -> CompletedProcess
                 (runs `wine ARGS...` in the prefix, stdout/stderr captured as bytes),
                 .reg_add(key, name, type, data), .spawn(*args) -> Popen (a Wine
                 program left running; stopped at teardown),
                 .display() -> str: starts Xvfb (and the explorer "shell" desktop
                 with its taskbar) for this prefix once, returns DISPLAY.
  pellomar    -> factory: pellomar(args=None, env=None, port=None, display=False,
                 wait=True) -> Service. Starts build/mingw/pellomar.exe in the
                 prefix (listening on a free loopback port unless args name -l).
                 Service: .port, .url(path) -> str, .proc (Popen), .out() / .err()
                 (bytes captured so far from stdout / stderr), .wait_for(pattern,
                 stream="out"|"err", timeout=20) -> bytes (regex on bytes),
                 .wait_exit(timeout) -> int, .stop().
  http        -> helpers: http.request(port, method, target, headers=None,
                 body=b"", timeout=10) -> (status, headers dict lower-case, body).
  exam_server -> factory: exam_server(tls=False) -> ExamServer, a test exam
                 server on 127.0.0.1. .base (e.g. "http://127.0.0.1:PORT" or
                 "https://localhost:PORT"), .routes: dict path -> (status, body bytes)
                 or a callable(handler) ; .requests: list of (method, path with query);
                 .hang(path) makes that path accept and never answer;
                 .redirect(path, location, status=302).
                 With tls=True its certificate is signed by a test CA that the
                 Wine prefix trusts for this run only.
"""
