"""POST /check/forceclosebannedapp and GET /check/wininfo against the real
pellomar.exe under Wine, with a tasklist.exe stand-in that prints what
Windows prints. The cases marked production run against the production
build too (scripts/check_release.sh)."""
import json
import re
import shutil
import subprocess

import pytest

from tooling import harness

TASKLIST_ENV = {"PELLOMAR_MODE": "release", "WINEDLLOVERRIDES": "mscoree,mshtml=;tasklist.exe=n"}


@pytest.fixture
def close_env(wine, pellomar):
    shutil.copy(harness.FIXTURES / "close_tasklist.exe", wine.system32 / "tasklist.exe")
    svc = pellomar(env=TASKLIST_ENV)

    def sleeper(name="close_sleeper.exe"):
        exe = wine.prefix / "drive_c" / name
        if not exe.exists():
            shutil.copy(harness.FIXTURES / "close_sleeper.exe", exe)
        p = wine.spawn(exe, stdout=subprocess.PIPE)
        pid = int(p.stdout.readline())
        return p, pid

    return svc, sleeper


def post_form(svc, body, target="/check/forceclosebannedapp", content_type="application/x-www-form-urlencoded"):
    return harness.request(svc.port, "POST", target, headers={"Content-Type": content_type},
                           body=body.encode(), timeout=120)


@pytest.mark.production
def test_closes_processes_and_leaves_protected_tools(close_env):
    svc, sleeper = close_env
    a, pid_a = sleeper()
    b, pid_b = sleeper()
    desk, pid_desk = sleeper("MyToDesk.exe")
    status, headers, body = post_form(svc, f"pids={pid_a},{pid_desk},{pid_b}")
    assert status == 200 and headers["content-type"] == "application/json; charset=utf-8"
    assert body == b'{"result":["todesk"],"status":"error"}'
    assert a.wait(timeout=30) is not None and b.wait(timeout=30) is not None
    assert desk.poll() is None  # left for the candidate to close
    svc.wait_for(rb"NameAndPid-b+ \[todesk\]\n", stream="err")
    svc.wait_for(re.escape(f"xxx检测到向日葵等,需要手动删除xxx {pid_desk}\n".encode()))
    assert svc.err().count("windows进入 tasklist 命令...............\n".encode()) == 3


def test_multipart_form_and_plain_ok(close_env):
    svc, sleeper = close_env
    p, pid = sleeper()
    body = (f"--XB\r\nContent-Disposition: form-data; name=\"pids\"\r\n\r\n{pid}\r\n--XB--\r\n")
    status, _, reply = post_form(svc, body, content_type="multipart/form-data; boundary=XB")
    assert (status, reply) == (200, b'{"status":"ok"}')
    p.wait(timeout=30)


def test_pids_only_in_the_query_count_as_missing(close_env):
    svc, sleeper = close_env
    p, pid = sleeper()
    status, _, reply = post_form(svc, "", target=f"/check/forceclosebannedapp?pids={pid}")
    assert reply == b'{"result":"need pids","status":"error"}'
    assert p.poll() is None


@pytest.mark.parametrize("extra", ['" /im close_sleeper.exe', " /t", '"" & taskkill /f /im close_sleeper.exe'])
def test_text_in_pids_adds_no_argument_and_a_failing_tasklist_closes_nothing(close_env, extra):
    svc, sleeper = close_env
    p, pid = sleeper()
    q, pid_q = sleeper()
    from urllib.parse import quote
    status, headers, reply = post_form(svc, "pids=" + quote(f"{pid},{pid_q}{extra}"))
    # tasklist refuses the second filter, so the request ends without a reply and nothing is closed.
    assert (status, reply, headers.get("content-length")) == (200, b"", "0")
    assert "content-type" not in headers
    svc.wait_for(rb"tasklist err: exit status 1\n", stream="err")
    assert p.poll() is None and q.poll() is None


def test_nul_in_pids_is_not_cut_short_into_another_pid(close_env):
    # "PID%00x" is no process id; cut at its NUL it would name the sleeper.
    svc, sleeper = close_env
    p, pid = sleeper()
    status, headers, reply = post_form(svc, f"pids={pid}%00x")
    assert (status, reply, headers.get("content-length")) == (200, b"", "0")
    svc.wait_for(rb"tasklist err: [^\n]+\n", stream="err")
    assert b"tasklist err: exit status" not in svc.err()
    assert p.poll() is None


@pytest.mark.production
def test_wininfo_under_one_cpu(pellomar, http):
    svc = pellomar(launcher=["taskset", "-c", "0"])
    status, headers, body = http.request(svc.port, "GET", "/check/wininfo?x=1")
    assert status == 200 and headers["content-type"] == "application/json; charset=utf-8"
    reply = json.loads(body)
    total_kib = int(re.search(r"MemTotal:\s+(\d+) kB", open("/proc/meminfo").read()).group(1))
    mib = (total_kib * 1024) >> 20
    assert reply == {"cpu_num": 1, "mem": mib / 1024, "status": "ok"}
    assert re.fullmatch(rb'\{"cpu_num":1,"mem":[0-9.]+,"status":"ok"\}', body)
    assert http.request(svc.port, "POST", "/check/wininfo")[0] == 404
