"""GET /check/canenter of the real pellomar.exe under Wine: the parameter
errors, both machine probes, the banned list from a test exam server (plain
HTTP, HTTPS, redirects, proxies, failures), the cache and the process scan.
The cases marked production run against the production build too
(scripts/check_release.sh), each asserting what the build under test answers."""
import concurrent.futures
import json
import re
import shutil
import socket
import struct
import time
import urllib.parse

import pytest

from tooling import harness
from tooling.cipher import rc4  # the exam client's cipher, as the client computes it

TS_KEY = r"HKLM\SYSTEM\CurrentControlSet\Control\Terminal Server"
CV_KEY = r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion"
ROUTE = "/doexam/bannedapps"


EXAM_KEY = harness.cache_value("PELLOMAR_EXAM_KEY", "dev-exam-key").encode()
BAN_APP_KEY = harness.cache_value("PELLOMAR_BAN_APP_KEY", "dev-ban-key")
DEFAULT_SERVER = harness.cache_value("PELLOMAR_EXAM_SERVER", "https://examsrv.invalid")
FETCH_TIMEOUT_S = int(harness.cache_value("PELLOMAR_FETCH_TIMEOUT_S", "60"), 0)


def param(plain: str) -> str:
    return rc4(EXAM_KEY, plain.encode()).hex()


class Client:
    """A test exam client."""

    def __init__(self, svc, http):
        self.svc, self.http = svc, http

    def raw(self, query):
        status, headers, body = self.http.request(self.svc.port, "GET", "/check/canenter" + query, timeout=120)
        assert status == 200
        assert headers["content-type"] == "application/json; charset=utf-8"
        return json.loads(body)

    def check(self, token, domain, *rest):
        d = param("@".join([token, domain, *rest]))
        answer = self.raw("?d=" + d)
        if answer.get("status") == "ok":
            n = len(token.encode())
            assert answer["token"] == d[: 2 * n]
        return answer


VM_SIGNALS = harness.cache_flag("PELLOMAR_VM_SIGNALS", "OFF")


def physical_console(wine, session=1):
    """The console session recorded as the service's own (session 1 under Wine)."""
    wine.seed_console_session(session)


@pytest.fixture(autouse=True)
def desk_cleared_of_the_hosts_hypervisor(request):
    """A build that judges the virtual-machine signals would find this test
    machine's own hypervisor (its verdicts are test_vm_signals.py's): in this
    file the desk is cleared as support clears a physical one, with the
    override VmCheck=0. Files that borrow the setup fixture keep the check."""
    if VM_SIGNALS and "wine" in request.fixturenames:
        request.getfixturevalue("wine").reg_add(r"HKLM\Software\Pellomar", "VmCheck", "REG_DWORD", 0)


def no_key_in(svc):
    out, err = svc.out(), svc.err()
    assert BAN_APP_KEY.encode() not in out + err


@pytest.fixture
def setup(wine, pellomar, http, exam_server):
    """A prefix at the physical console, an exam server and a running service."""
    physical_console(wine)

    def start(env=None, display=False, tls=False, server=True):
        srv = exam_server(tls=tls) if server else None
        svc = pellomar(env=dict({"PELLOMAR_MODE": "release"}, **(env or {})), display=display)
        return svc, Client(svc, http), srv

    return start


@pytest.mark.production
def test_parameter_errors_need_no_probe(setup):
    svc, client, srv = setup()
    ver_err = {"status": "error", "result": "verErr", "msg": "check err token"}
    assert client.raw("") == ver_err
    assert client.raw("?d=") == ver_err
    assert client.raw("?d=abc")["msg"] == "hex: odd length hex string"
    bad = client.raw("?d=0g")
    assert bad == {"status": "error", "result": "checkErr", "msg": "hex: invalid byte: U+0067 'g'"}
    assert client.raw("?d=ab%20")["msg"] == "hex: invalid byte: U+0020 ' '"
    lost = {"status": "error", "result": "checkErr", "msg": "lost param"}
    assert client.raw("?d=" + param("no-separator")) == lost
    assert client.raw("?d=" + param("")) == ver_err  # an empty parameter is an absent one
    assert srv.requests == []
    assert b"GPU:=" not in svc.err()


@pytest.mark.production
def test_all_checks_pass_and_the_list_is_cached(setup, wine):
    svc, client, srv = setup()
    srv.routes[ROUTE] = (200, b"chat=Chat;game=Game")
    answer = client.check("tok-1", srv.base)
    assert answer == {"status": "ok", "result": "exam", "token": param("tok-1")}
    assert srv.requests == [("GET", f"{ROUTE}?token={BAN_APP_KEY}")]
    # The video controller is asked, unless the desk was cleared (desk_cleared_of_the_hosts_hypervisor).
    svc.wait_for(rb"GPU:= .*\n" if not VM_SIGNALS else rb"override: .*VmCheck is 0.*\n", stream="err")
    assert b"wmi vm is not found" not in svc.err()
    marker = f"C:\\users\\root\\Temp/banapp.zel\n".encode()
    svc.wait_for(rb"finalMapfinalMapfinalMap: map\[\]\n")
    assert (marker in svc.out()) == harness.MARKERS_HONOURED, "the scan names its marker where the build honours it"
    # Within 1800 s the cached list serves.
    assert client.check("t2", srv.base)["result"] == "exam"
    assert len(srv.requests) == 1
    no_key_in(svc)


def test_a_list_from_another_server_never_answers_for_the_exam_server(setup, exam_server):
    # A candidate's check names a server of their own, whose list bans nothing...
    svc, client, own = setup()
    own.routes[ROUTE] = (200, b"nothing=Nothing")
    assert client.check("t", own.base)["result"] == "exam"
    # ...and the exam client's check then gets the exam server's verdict, from its own fetch.
    exam = exam_server()
    exam.routes[ROUTE] = (200, b'{"status":"error","error":"exam closed"}')
    assert client.check("t", exam.base)["result"] == "fileErr2"
    exam.routes[ROUTE] = (200, b"a=b")
    assert client.check("t", exam.base)["result"] == "exam"
    assert client.check("t", exam.base)["result"] == "exam"
    assert client.check("t", own.base)["result"] == "exam"
    assert (len(own.requests), len(exam.requests)) == (1, 2)


def cut_off_body(kind):
    """A list route whose body is cut off (or, "unsized", ends without a length)."""
    def route(handler):
        handler.send_response(200)
        if kind == "short":
            handler.send_header("Content-Length", "100")
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.write(b"chat=Chat;ga")
        handler.wfile.flush()
        if kind == "reset":
            time.sleep(0.5)  # the head and the first bytes are read before the reset
            handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            handler.rfile.close()
            handler.connection.close()
    return route


@pytest.mark.parametrize("kind", ["short", "reset", "unsized"])
def test_a_cut_off_list_is_a_fetch_failure_and_not_cached(setup, kind):
    svc, client, srv = setup()
    srv.routes[ROUTE] = cut_off_body(kind)
    answer = client.check("t", srv.base)
    if kind == "unsized":  # a body without a length ends with the connection: it is the list
        assert answer["result"] == "exam", answer
        assert client.check("t", srv.base)["result"] == "exam"
        assert len(srv.requests) == 1
        return
    assert answer["result"] == "appErr", answer
    assert answer["msg"].startswith(f'Get "{srv.base}/doexam/bannedapps": the answer\'s body '), answer
    if kind == "short":
        assert answer["msg"].endswith("ended after 12 of the 100 bytes its Content-Length gives"), answer
    else:
        assert "the answer's body was cut off: " in answer["msg"], answer
    svc.wait_for(rb"http\.Get err: .*\n", stream="err")
    # Nothing was cached: the next check fetches again.
    srv.routes[ROUTE] = (200, b"a=b")
    assert client.check("t", srv.base)["result"] == "exam"
    assert len(srv.requests) == 2


@pytest.mark.production
def test_banned_processes_are_reported_with_their_pids(setup, wine):
    sleeper = harness.FIXTURES / "checker_sleeper.exe"
    apps = wine.prefix / "drive_c" / "apps"
    apps.mkdir()
    for name in ("Chat.exe", "Chat.EXE", "Other.exe"):
        shutil.copy(sleeper, apps / name)
    procs = {}
    for name in ("Chat.exe", "Chat.exe", "Chat.EXE", "Other.exe"):
        p = wine.spawn(apps / name, stdout=__import__("subprocess").PIPE)
        line = p.stdout.readline()
        procs.setdefault(name, []).append(int(line.split()[1]))
    svc, client, srv = setup()
    srv.routes[ROUTE] = (200, b"CHAT =Chat client;chat.exe=never;x")
    answer = client.check("t", srv.base)
    assert answer["result"] == "app", answer
    assert set(answer) == {"status", "result", "token", "app"}
    found = json.loads(answer["app"])
    assert found == {"Chat": sorted(procs["Chat.exe"]), "Chat.EXE": procs["Chat.EXE"]}
    assert answer["app"] == json.dumps(found, separators=(",", ":"), sort_keys=True)
    svc.wait_for(rb"finalMapfinalMapfinalMap: .*\n")
    out = svc.out().decode()
    chat = " ".join(map(str, sorted(procs["Chat.exe"])))
    assert f"finalMapfinalMapfinalMap: map[Chat:[{chat}] Chat.EXE:[{procs['Chat.EXE'][0]}]]\n" in out
    # The owner is looked up: the prefix's user, "HOST\root".
    assert re.search(r"ZZZZZZZZZZZZZZZZZZ: Chat\.exe ZZZZ \S+\\root\n", out), out
    assert "Other" not in out.split("finalMap")[0].split("ZZZZZZZZZZZZZZZZZZ:", 1)[-1]


def test_banned_names_outside_the_common_scripts_are_lower_cased(setup, wine):
    """Latin Extended-B, Greek Extended and Glagolitic capitals match a lower-case list."""
    sleeper = harness.FIXTURES / "checker_sleeper.exe"
    apps = wine.prefix / "drive_c" / "apps"
    apps.mkdir()
    pids = {}
    for name in ("\u01cdPP.exe", "\u1f08BC.exe", "\u2c00Z.exe"):
        shutil.copy(sleeper, apps / name)
        p = wine.spawn(apps / name, stdout=__import__("subprocess").PIPE)
        pids[name[: -len(".exe")]] = [int(p.stdout.readline().split()[1])]
    svc, client, srv = setup()
    srv.routes[ROUTE] = (200, "\u01cepp=x;\u1f00bc=y;\u2c30z=w".encode())
    answer = client.check("t", srv.base)
    assert answer["result"] == "app", answer
    assert json.loads(answer["app"]) == pids


MATCH_ORIGINAL_NAME = harness.MATCH_ORIGINAL_NAME


@pytest.mark.production
def test_a_renamed_program_is_found_by_its_original_name(setup, wine):
    """checker_renamed.exe carries a version resource whose OriginalFilename
    is "examchat.exe"; run as notes.exe it is found as examchat in a build
    with PELLOMAR_MATCH_ORIGINAL_NAME on (the release preset), and not at all
    in the default build."""
    apps = wine.prefix / "drive_c" / "apps"
    apps.mkdir()
    shutil.copy(harness.FIXTURES / "checker_renamed.exe", apps / "notes.exe")
    shutil.copy(harness.FIXTURES / "checker_sleeper.exe", apps / "examchat2.exe")  # no version resource
    pids = []
    for name in ("notes.exe", "notes.exe", "examchat2.exe"):
        p = wine.spawn(apps / name, stdout=__import__("subprocess").PIPE)
        pids.append(int(p.stdout.readline().split()[1]))
    svc, client, srv = setup()
    srv.routes[ROUTE] = (200, b"ExamChat =Exam chat;other=x")
    for _ in range(2):  # the second scan answers from the versions already read
        answer = client.check("t", srv.base)
        if not MATCH_ORIGINAL_NAME:
            assert answer["result"] == "exam", answer
            continue
        assert answer["result"] == "app", answer
        assert json.loads(answer["app"]) == {"examchat": sorted(pids[:2])}
    svc.wait_for(rb"finalMapfinalMapfinalMap: .*\n")
    out = svc.out().decode()
    if MATCH_ORIGINAL_NAME:
        assert re.search(r"ZZZZZZZZZZZZZZZZZZ: notes\.exe ZZZZ \S+\\root OriginalFilename: examchat\.exe\n", out), out
    else:
        assert "ZZZZZZZZZZZZZZZZZZ:" not in out and "notes.exe" not in out


@pytest.mark.production
def test_banapp_marker_switches_the_scan_off_where_the_build_honours_it(setup, wine):
    (wine.temp_dir / "banapp.zel").write_bytes(b"")
    svc, client, srv = setup()
    srv.routes[ROUTE] = (200, b"start=everything;wineboot=x;services=x;explorer=x;pellomar=x")
    answer = client.check("t", srv.base)
    if harness.MARKERS_HONOURED:
        assert answer["result"] == "exam"
        svc.wait_for(rb"banapp\.zel\n")
        assert b"finalMapfinalMapfinalMap" not in svc.out()
    else:  # the marker changes nothing: the scan runs and finds the service itself
        assert answer["result"] == "app" and "pellomar" in json.loads(answer["app"]), answer
        assert b"Temp/banapp.zel" not in svc.out()


def test_vm_marker_and_a_vmware_adapter(setup, wine):
    wine.reg_add(r"HKCU\Software\Wine\Direct3D", "VideoPciVendorID", "REG_DWORD", "0x15ad")
    wine.reg_add(r"HKCU\Software\Wine\Direct3D", "VideoPciDeviceID", "REG_DWORD", "0x0405")
    svc, client, srv = setup(display=True)
    srv.routes[ROUTE] = (200, b"a=b")
    answer = client.check("t", srv.base)
    assert answer == {"status": "ok", "result": "vm", "msg": "", "token": param("t")}
    svc.wait_for(rb"is in vm\n", stream="err")
    err = svc.err()
    assert re.search(rb"\d\d:\d\d:\d\d GPU:= VMware SVGA 3D[^\n]*\n[^\n]* is in vm\n", err), err
    assert srv.requests == []  # the exam server is not contacted on a virtual machine
    (wine.temp_dir / "vm.zel").write_bytes(b"")
    assert client.check("t", srv.base)["result"] == "exam"
    assert len(srv.requests) == 1


@pytest.mark.parametrize("script, msg, logs", [
    pytest.param([], None, [], marks=pytest.mark.production),
    pytest.param([("GlassSessionId", "REG_DWORD", 2)], "", [b"they are a rdp"], marks=pytest.mark.production),
    ([("GlassSessionId", "REG_QWORD", "0x100000001")], "", [b"they are a rdp"]),
    ([("GlassSessionId", "REG_QWORD", 1)], None, []),
    ([("GlassSessionId", "REG_SZ", "1"), ("ProductName", "REG_SZ", "Windows 7 Professional")], None, []),
    ([("GlassSessionId", "REG_SZ", "1"), ("ProductName", "REG_SZ", "Windows Vista Business")], "",
     [b"wins sys type:  Windows Vista Business", b"GetIntegerValue unexpected key value type"]),
    ([("GlassSessionId", None, None), ("ProductName", "REG_SZ", "Windows 10 Pro")], "",
     [b"wins sys type:  Windows 10 Pro", b"GetIntegerValue "]),
])
def test_remote_session_probe(setup, wine, script, msg, logs):
    for name, type_, data in script:
        key = TS_KEY if name == "GlassSessionId" else CV_KEY
        if type_ is None:
            wine.reg_delete(key, name)
        else:
            wine.reg_add(key, name, type_, data)
    svc, client, srv = setup()
    srv.routes[ROUTE] = (200, b"a=b")
    answer = client.check("t", srv.base)
    if msg is None:
        assert answer["result"] == "exam"
        assert len(srv.requests) == 1
    else:
        assert answer == {"status": "ok", "result": "rdp", "msg": msg, "token": param("t")}
        assert srv.requests == []
    if logs:
        svc.wait_for(re.escape(logs[-1]), stream="err")
        err = svc.err()
        for line in logs:
            assert line in err


def test_missing_terminal_server_key_is_rdp_with_the_error(wine, pellomar, http, exam_server):
    srv = exam_server()
    svc = pellomar()
    client = Client(svc, http)
    answer = client.check("t", srv.base)
    assert answer["result"] == "rdp" and answer["msg"], answer
    svc.wait_for(rb"OpenKey " + re.escape(answer["msg"].encode()), stream="err")
    (wine.temp_dir / "rdp.zel").write_bytes(b"")
    assert client.check("t", srv.base)["result"] != "rdp"


@pytest.mark.parametrize("body, result", [
    (b"not-found-list", {"result": "fileErr", "msg": "app lost file"}),
    (b"null", {"result": "fileErr2", "msg": "app lost file2"}),
    (b' {"status":"error","Error":"closed","extra":[1,2]}\n', {"result": "fileErr2", "msg": "app lost file2"}),
    (b"not-found-list\n", {"result": "exam"}),
    (b"[]", {"result": "exam"}),
    (b'{"status":1}', {"result": "exam"}),
    (b"", {"result": "exam"}),
])
def test_answer_kinds(setup, body, result):
    svc, client, srv = setup()
    srv.routes[ROUTE] = (404 if body == b"not-found-list" else 200, body)
    answer = client.check("t", srv.base)
    assert answer == dict(result, status="ok", token=param("t"))
    # Only a list fills the cache; an empty one is fetched again.
    client.check("t", srv.base)
    cached = result["result"] == "exam" and body != b""
    assert len(srv.requests) == (1 if cached else 2)


def test_an_error_page_is_a_failed_fetch_not_an_empty_list(setup):
    svc, client, srv = setup()
    srv.routes[ROUTE] = (500, b"<html><body>Internal Server Error</body></html>")
    for _ in range(2):
        answer = client.check("t", srv.base)
        assert answer["result"] == "appErr", answer
        assert answer["msg"] == (f'Get "{srv.base}/doexam/bannedapps": the answer\'s status is 500, and its body is '
                                 "neither a list's answer nor an error answer")
    assert len(srv.requests) == 2, "not cached: fetched again"


def test_fetch_failures_never_show_the_key(setup):
    svc, client, _ = setup(server=False)
    port = harness.free_port()
    answer = client.check("t", f"http://127.0.0.1:{port}")
    assert answer["result"] == "appErr"
    prefix = f'Get "http://127.0.0.1:{port}/doexam/bannedapps": '
    assert answer["msg"].startswith(prefix), answer
    svc.wait_for(rb"http\.Get err: .*\n", stream="err")
    assert f"http.Get err: {answer['msg']}\n".encode() in svc.err()
    # The default exam server when the client names none (a name that never resolves here).
    answer = client.check("t", "", "ignored")
    assert answer["result"] == "appErr"
    assert answer["msg"].startswith(f'Get "{DEFAULT_SERVER}/doexam/bannedapps": '), answer
    no_key_in(svc)
    assert BAN_APP_KEY not in json.dumps(answer)


def test_redirects_are_followed_up_to_nine_times(setup):
    svc, client, srv = setup()
    srv.redirect(ROUTE, f"/r1?token={BAN_APP_KEY}", 301)
    for i in range(1, 9):
        srv.redirect(f"/r{i}", f"{srv.base}/r{i + 1}?token={BAN_APP_KEY}", [302, 303, 307, 308][i % 4])
    srv.routes["/r9"] = (200, b"a=b")
    assert client.check("t", srv.base)["result"] == "exam"
    assert len(srv.requests) == 10
    no_key_in(svc)


def test_ten_redirects_are_a_fetch_failure(setup):
    svc, client, srv = setup()
    srv.redirect(ROUTE, "/r1")
    for i in range(1, 10):
        srv.redirect(f"/r{i}", f"/r{i + 1}?token={BAN_APP_KEY}")
    srv.routes["/r10"] = (200, b"a=b")
    answer = client.check("t", srv.base)
    assert answer["result"] == "appErr"
    assert answer["msg"] == f'Get "{srv.base}/r9": stopped after 10 redirects'
    assert len(srv.requests) == 10
    no_key_in(svc)


@pytest.mark.production
def test_https_with_a_trusted_and_an_untrusted_certificate(setup, exam_server):
    svc, client, srv = setup(tls=True)
    srv.routes[ROUTE] = (200, b"a=b")
    assert client.check("t", srv.base)["result"] == "exam"
    assert len(srv.requests) == 1
    bad = exam_server(tls=True, trusted=False)
    bad.routes[ROUTE] = (200, b"a=b")
    # A second service, so the cache is empty again.
    answer = Client(setup()[0], client.http).check("t", bad.base)
    assert answer["result"] == "appErr"
    assert answer["msg"].startswith(f'Get "{bad.base}/doexam/bannedapps": '), answer
    assert bad.requests == []


def test_a_redirect_from_https_to_http_is_a_fetch_failure(setup, exam_server):
    svc, client, srv = setup(tls=True)
    plain = exam_server()
    plain.routes["/list"] = (200, b"a=b")
    srv.redirect(ROUTE, f"{plain.base}/list?token={BAN_APP_KEY}")
    answer = client.check("t", srv.base)
    assert answer["result"] == "appErr", answer
    assert answer["msg"] == (f'Get "{srv.base}/doexam/bannedapps": '
                             f'refused a redirect from https to http ("{plain.base}/list")')
    assert plain.requests == []
    no_key_in(svc)


def test_the_list_comes_over_tls_or_from_this_machine(setup, exam_server):
    # The test server stands as the proxy: a request for the plain http URL would reach it.
    proxy = exam_server()
    proxy.routes["http://exam.pellomar.test" + ROUTE] = proxy.routes[ROUTE] = (200, b"a=b")
    svc, client, _ = setup(env={"http_proxy": proxy.base}, server=False)
    answer = client.check("t", "http://exam.pellomar.test")
    assert answer["result"] == "appErr", answer
    assert answer["msg"] == ('Get "http://exam.pellomar.test/doexam/bannedapps": refused the scheme "http": '
                             "the list is fetched only over https (plain http only from a loopback host or a host "
                             "named in HKLM\\Software\\Pellomar\\HttpHosts)")
    assert proxy.requests == []
    svc.wait_for(rb"http\.Get err: .*refused the scheme", stream="err")


def test_a_lan_exam_server_over_plain_http_once_the_administrator_names_it(setup, exam_server, wine):
    """exam.pellomar.test stands for an exam server on the school's network
    that speaks only http (reached through the test server as the proxy)."""
    proxy = exam_server()
    # A proxy receives the absolute URL as its request target (Wine's WinHTTP writes the port too).
    for target in ("http://exam.pellomar.test", "http://exam.pellomar.test:80", ""):
        proxy.routes[target + ROUTE] = (200, b"a=b")
    svc, client, _ = setup(env={"http_proxy": proxy.base}, server=False)
    # Named where the candidate can write (HKCU): refused, nothing sent.
    wine.reg_add(r"HKCU\Software\Pellomar", "HttpHosts", "REG_SZ", "exam.pellomar.test")
    answer = client.check("t", "http://exam.pellomar.test")
    assert answer["result"] == "appErr", answer
    assert "refused the scheme \"http\"" in answer["msg"]
    assert proxy.requests == []
    # Named by the administrator (HKLM, a text longer than any DWORD): fetched,
    # with no restart, and the log says so.
    wine.reg_add(r"HKLM\Software\Pellomar", "HttpHosts", "REG_SZ",
                 "school-a.lan;school-b.lan;10.1.2.3;Exam.Pellomar.Test")
    answer = client.check("t", "http://exam.pellomar.test")
    assert answer == {"status": "ok", "result": "exam", "token": param("t")}, (answer, proxy.requests)
    assert len(proxy.requests) == 1
    svc.wait_for(rb'plain http allowed: HKLM\\Software\\Pellomar\\HttpHosts names exam\.pellomar\.test, so '
                 rb'"http://exam\.pellomar\.test/doexam/bannedapps" is fetched without TLS\n', stream="err")
    # Another host of the network stays refused.
    answer = client.check("t", "http://other.pellomar.test")
    assert answer["result"] == "appErr" and "refused the scheme" in answer["msg"], answer
    assert len(proxy.requests) == 1
    no_key_in(svc)


def test_a_server_elsewhere_cannot_redirect_the_fetch_to_this_machine(setup, exam_server, tunnel_proxy):
    """The exam server, reached as exam.pellomar.test through a proxy (as one
    elsewhere on the network), redirects to a server on this machine and to
    the service's own taskbar route: neither is requested."""
    local = exam_server(tls=True)
    local.routes[ROUTE] = (200, b"a=b")
    remote = exam_server(tls=True)
    proxy = tunnel_proxy(remote.port)
    # Wine's WinHTTP sends the absolute URL as the target inside the tunnel too.
    routes = (ROUTE, "https://exam.pellomar.test:443" + ROUTE)
    for r in routes:
        remote.routes[r] = (200, b"a=b")
    svc, client, _ = setup(env={"HTTPS_PROXY": proxy.base}, server=False)
    assert client.check("t", "https://exam.pellomar.test")["result"] == "exam", "the way there works"
    assert proxy.connects == ["exam.pellomar.test:443"]

    svc2, client2, _ = setup(env={"HTTPS_PROXY": proxy.base}, server=False)
    for r in routes:
        remote.redirect(r, f"{local.base}{ROUTE}?token={BAN_APP_KEY}")
    answer = client2.check("t", "https://exam.pellomar.test")
    assert answer["result"] == "appErr", answer
    assert answer["msg"] == ('Get "https://exam.pellomar.test/doexam/bannedapps": '
                             f'refused a redirect to a loopback address ("{local.base}{ROUTE}")')
    for r in routes:
        remote.redirect(r, f"http://127.0.0.1:{svc2.port}/exam/taskbar?action=show")
    answer = client2.check("t", "https://exam.pellomar.test")
    assert answer["result"] == "appErr", answer
    assert answer["msg"].endswith(f'refused a redirect from https to http ("http://127.0.0.1:{svc2.port}/exam/taskbar")')
    assert local.requests == []
    assert b"/exam/taskbar" not in svc2.out()
    no_key_in(svc2)


def test_an_error_answer_in_another_code_page_is_one(setup):
    """An exam server's error answer whose message is GBK, not UTF-8: still
    fileErr2, and not kept as the list."""
    svc, client, srv = setup()
    srv.routes[ROUTE] = (200, '{"status":"error","error":"没有考试"}'.encode("gbk"))
    for fetches in (1, 2):
        answer = client.check("t", srv.base)
        assert answer["result"] == "fileErr2", answer
        assert answer["msg"] == "app lost file2"
        assert len(srv.requests) == fetches, "not cached: fetched again"


def test_a_server_that_never_answers_is_a_fetch_failure_in_bounded_time(setup):
    if FETCH_TIMEOUT_S > 20:
        pytest.skip(f"the build's fetch bound is {FETCH_TIMEOUT_S} s; configure PELLOMAR_FETCH_TIMEOUT_S lower")
    svc, client, srv = setup()
    srv.hang(ROUTE)
    start = time.monotonic()
    answer = client.check("t", srv.base)
    took = time.monotonic() - start
    assert answer["result"] == "appErr", answer
    assert answer["msg"].startswith(f'Get "{srv.base}/doexam/bannedapps": ')
    assert FETCH_TIMEOUT_S - 1 <= took <= FETCH_TIMEOUT_S + 10


def endless_body(stop, chunk, pause=0.0):
    """A route whose body never ends (until stop): chunk after chunk."""
    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Length", str(1 << 40))
        handler.end_headers()
        try:
            while time.monotonic() < stop:
                handler.wfile.write(chunk)
                handler.wfile.flush()
                if pause:
                    time.sleep(pause)
        except OSError:
            pass
    return route


@pytest.mark.parametrize("kind", ["trickling", "flooding"])
def test_an_endless_body_is_a_fetch_failure_in_bounded_time(setup, kind):
    # A body that trickles in ends at the fetch time limit; one that floods in
    # ends once it passes the list bound (16 MiB), long before that limit.
    if kind == "trickling" and FETCH_TIMEOUT_S > 20:
        pytest.skip(f"the build's fetch bound is {FETCH_TIMEOUT_S} s; configure PELLOMAR_FETCH_TIMEOUT_S lower")
    svc, client, srv = setup()
    stop = time.monotonic() + FETCH_TIMEOUT_S + 8
    srv.routes[ROUTE] = (endless_body(stop, b"x=y;", pause=0.2) if kind == "trickling"
                         else endless_body(stop, b"x=y;" * 16384))
    start = time.monotonic()
    answer = client.check("t", srv.base)
    took = time.monotonic() - start
    assert answer["result"] == "appErr", answer
    assert answer["msg"].startswith(f'Get "{srv.base}/doexam/bannedapps": ')
    if kind == "flooding":
        assert answer["msg"].endswith("the answer's body is longer than 16777216 bytes"), answer
    assert took <= FETCH_TIMEOUT_S + 5, took


def test_proxy_from_the_environment(setup, exam_server):
    proxy = exam_server()
    unreachable = f"http://127.0.0.1:{harness.free_port()}"
    # A proxy receives the absolute URL as its request target (Windows); Wine's
    # WinHTTP sends the path alone. Either way the request reaches the proxy.
    proxy.routes[unreachable + ROUTE] = proxy.routes[ROUTE] = (200, b"a=b")
    svc, client, _ = setup(env={"http_proxy": proxy.base}, server=False)
    assert client.check("t", unreachable)["result"] == "exam"
    assert len(proxy.requests) == 1
    assert proxy.requests[0][1] in (f"{unreachable}{ROUTE}?token={BAN_APP_KEY}", f"{ROUTE}?token={BAN_APP_KEY}")
    svc2, client2, _ = setup(env={"HTTP_PROXY": proxy.base, "NO_PROXY": "localhost,127.0.0.1"}, server=False)
    assert client2.check("t", unreachable)["result"] == "appErr"
    assert len(proxy.requests) == 1


@pytest.mark.production
def test_ten_concurrent_checks_with_an_empty_cache(setup):
    svc, client, srv = setup()
    srv.routes[ROUTE] = (200, b"a=b;" + b"x" * 5000)
    with concurrent.futures.ThreadPoolExecutor(10) as pool:
        answers = list(pool.map(lambda i: client.check(f"t{i}", srv.base), range(10)))
    assert [a["result"] for a in answers] == ["exam"] * 10
    before = len(srv.requests)
    assert 1 <= before <= 10
    assert client.check("t", srv.base)["result"] == "exam"
    assert len(srv.requests) == before  # the cache now holds the list
