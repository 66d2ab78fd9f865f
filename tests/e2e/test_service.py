"""Pellomar as the LocalSystem Windows service, installed silently from
pellomar.msi into a Wine prefix with a desktop running: the service's
configuration, the port it holds, the lock through the session agent in the
desktop's session, the agent stopped or ended and replaced, exit and the
gesture, the taskbars shown after the service ended during a lock, the
administrator's unlock, an upgrade and the uninstall.

What Wine cannot show: access checks between accounts (every process runs as
the same Unix user), separate sessions (everything is session 1), and the
owner of a TCP connection (0 for every row, so the caller's session comes
from the console session)."""
import os
import re
import shutil
import signal
import subprocess
import time

import pytest

from tooling import harness
from tooling.exam_util import KeyRecorder, OpenRequest, taskbar_state, unlock_gesture
from tooling.harness import wait_until
from tooling.service_util import (PORT, SERVICE_KEY, agent_pids, install, lock, msiexec, service_log, service_pids,
                                  state, works)

RUN_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
USER_POLICIES = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Policies"
POLICIES = [(USER_POLICIES + r"\System", "DisableTaskMgr"), (USER_POLICIES + r"\System", "DisableLockWorkstation"),
            (USER_POLICIES + r"\System", "DisableChangePassword"), (USER_POLICIES + r"\Explorer", "NoLogoff"),
            (r"HKLM\Software\Microsoft\Windows\CurrentVersion\Policies\System", "HideFastUserSwitching")]
PROGRAMS = harness.EXE.parent
OK = b'{"result":"","status":"ok"}'


def service_config(wine):
    r = wine.run("reg", "query", SERVICE_KEY)
    return {m.group(1): m.group(2).strip() for m in re.finditer(r"^\s+(\w+)\s+REG_\w+\s+(.*)$",
                                                                   r.stdout.decode(errors="replace"), re.M)}


@pytest.fixture
def installed(wine, packages, http):
    install(wine, http, packages["older"][0])
    yield wine
    for pid in service_pids(wine) + agent_pids(wine):
        with __import__("contextlib").suppress(ProcessLookupError):
            os.kill(pid, signal.SIGCONT)


def policies(wine):
    """The five Ctrl+Alt+Del policies as the registry holds them: the number
    of a REG_DWORD, None when absent."""
    found = {}
    for key, name in POLICIES:
        r = wine.run("reg", "query", key, "/v", name)
        m = re.search(rf"{name}\s+REG_DWORD\s+0x([0-9a-fA-F]+)", r.stdout.decode(errors="replace"))
        found[name] = int(m.group(1), 16) if r.returncode == 0 and m else None
    return found


ALL_SET = {name: 1 for _, name in POLICIES}
NONE_SET = {name: None for _, name in POLICIES}


def swallows_windows_key(rec):
    rec.keys("Super_L")
    return rec.sync() == []


def test_the_package_installs_a_running_localsystem_service_that_holds_the_port(installed, http):
    wine = installed
    cfg = service_config(wine)
    assert cfg["ObjectName"] == "LocalSystem"
    assert int(cfg["Start"], 0) == 2, "automatic start"
    assert int(cfg["Type"], 0) == 0x10, "its own process"
    assert cfg["ImagePath"].endswith(r"Pellomar\pellomar.exe --service")
    assert state(wine) == "RUNNING"
    assert len(service_pids(wine)) == 1
    log = service_log(wine)
    assert re.search(r"^Pellomar, version:", log, re.M), log[:500]
    assert "[PELLOMAR-debug]" not in log, "the service runs in release mode"
    # No other program may take the port, not even with SO_REUSEADDR: WSAEACCES.
    assert wine.probe(harness.FIXTURES / "service_bind.exe", PORT).strip() == "error 10013"
    assert works(http)


def test_the_lock_lives_in_a_supervised_agent(installed, http, tmp_path):
    wine = installed
    rec = KeyRecorder(wine, tmp_path / "keys.txt")
    assert taskbar_state(wine) == "visible"
    enter = lock(wine, http)
    assert swallows_windows_key(rec)
    [agent] = agent_pids(wine)

    # Suspended (as Resource Monitor's "Suspend process" does): replaced, and
    # the new agent holds the keyboard again.
    os.kill(agent, signal.SIGSTOP)
    stopped = time.monotonic()
    wait_until(lambda: re.search(r"exam lock agent replaced: process \d+ did not answer for 1\.5 s; "
                                 r"process \d+ holds the lock", service_log(wine)), timeout=10,
               what="the replacement's log line")
    replaced = time.monotonic() - stopped
    wait_until(lambda: agent_pids(wine) and agent not in agent_pids(wine), timeout=10, what="the old agent ended")
    wait_until(lambda: service_log(wine).count('"xxxx"') >= 2, timeout=10, what="the new agent's hook")
    rec.focus()
    assert swallows_windows_key(rec)
    print(f"suspended agent replaced after {replaced:.2f} s")
    assert taskbar_state(wine) == "hidden"
    assert not enter.answered(0)

    # Ended with taskkill, by the Windows process id the log names: the same.
    [agent] = agent_pids(wine)
    windows_pid = re.findall(r"process (\d+) holds the lock", service_log(wine))[-1]
    r = wine.run("taskkill", "/f", "/pid", windows_pid)
    assert r.returncode == 0, r.stdout
    wait_until(lambda: re.search(r"exam lock agent replaced: process \d+ ended; process \d+ holds the lock",
                                 service_log(wine)), timeout=10, what="the replacement after taskkill")
    assert state(wine) == "RUNNING", "taskkill in the candidate's session cannot reach the service"
    wait_until(lambda: agent_pids(wine) and agent not in agent_pids(wine), timeout=10, what="a new agent")
    wait_until(lambda: service_log(wine).count('"xxxx"') >= 3, timeout=10, what="the new agent's hook")
    rec.focus()
    assert swallows_windows_key(rec)
    assert not enter.answered(0)

    # While locked the taskbar endpoint's show is refused.
    status, _, _ = http.request(PORT, "GET", "/exam/taskbar?action=show")
    assert status == 403
    assert taskbar_state(wine) == "hidden"

    # Exit shows the taskbars and answers the enter.
    assert http.request(PORT, "POST", "/exam/exit")[2] == OK
    status, _, body = enter.response()
    assert (status, body) == (200, b"")
    enter.close()
    assert taskbar_state(wine) == "visible"
    rec.focus()
    rec.keys("Super_L")
    assert rec.sync() == ["down 5B", "up 5B"]

    # The gesture still unlocks.
    vk, flags, count = unlock_gesture()
    if vk == 0x7B and flags in (0x00, 0x80):
        enter = lock(wine, http)
        rec.focus()
        rec.keys(*["F12"] * count)
        status, _, body = enter.response()
        assert (status, body) == (200, b"")
        enter.close()
        wait_until(lambda: taskbar_state(wine) == "visible", timeout=10, what="the taskbar shown by the gesture")


def test_nothing_is_left_hidden_when_the_service_ends_during_a_lock(installed, http):
    wine = installed
    enter = lock(wine, http)
    assert policies(wine) == ALL_SET
    # The service and its agent both ended at once (as by a crash with the
    # agent gone too): the taskbar stays hidden until the service starts.
    both = agent_pids(wine) + service_pids(wine)
    for sig in (signal.SIGSTOP, signal.SIGKILL):
        for pid in both:
            os.kill(pid, sig)
    wait_until(lambda: not service_pids(wine) and not agent_pids(wine), timeout=10, what="both to end")
    enter.close()
    assert taskbar_state(wine) == "hidden"
    # Started again (as its recovery actions or the next boot do).
    wait_until(lambda: wine.run("sc", "start", "Pellomar").returncode == 0 or service_pids(wine), timeout=30,
               interval=0.5, what="the service started again")
    started = time.monotonic()
    wait_until(lambda: taskbar_state(wine) == "visible", timeout=5, what="every taskbar shown within 5 s")
    print(f"taskbar shown {time.monotonic() - started:.2f} s after the start")
    wait_until(lambda: "taskbars shown: an exam lock of an earlier run was never ended" in service_log(wine),
               timeout=5, what="the restore's log line")
    assert policies(wine) == NONE_SET, "the start put back every policy the crash left set"

    # The service alone ended: its agent sees the pipe close and shows the taskbar.
    enter = lock(wine, http)
    for pid in service_pids(wine):
        os.kill(pid, signal.SIGKILL)
    wait_until(lambda: taskbar_state(wine) == "visible", timeout=5, what="the agent to show the taskbar")
    wait_until(lambda: not agent_pids(wine), timeout=5, what="the agent to end")
    enter.close()


def test_a_stop_or_an_administrators_unlock_answers_the_enter(installed, http):
    wine = installed
    enter = lock(wine, http)
    # sc control Pellomar 128, which only administrators may send.
    assert wine.probe(harness.FIXTURES / "service_control.exe", "Pellomar", 128).strip() == "sent"
    status, _, body = enter.response()
    assert (status, body) == (200, b"")
    enter.close()
    assert taskbar_state(wine) == "visible"
    assert "administrator's unlock (service control 128)" in service_log(wine)

    enter = lock(wine, http)
    r = wine.run("sc", "stop", "Pellomar")
    assert r.returncode == 0, r.stdout
    status, _, body = enter.response()
    assert (status, body) == (200, b""), "each waiting enter gets its empty 200 before the service ends"
    enter.close()
    assert taskbar_state(wine) == "visible"
    wait_until(lambda: state(wine) == "STOPPED", timeout=10, what="the service stopped")
    assert not agent_pids(wine)


def test_the_ctrl_alt_del_policies_last_as_long_as_the_lock(installed, http):
    wine = installed
    # The site's own Task Manager setting before the exam, and its choice to
    # leave the password change alone.
    wine.reg_add(USER_POLICIES + r"\System", "DisableTaskMgr", "REG_DWORD", 0)
    wine.reg_add(r"HKLM\Software\Pellomar", "LockDisableChangePassword", "REG_DWORD", 0)
    enter = lock(wine, http)
    assert policies(wine) == dict(ALL_SET, DisableChangePassword=None)
    log = service_log(wine)
    assert re.search(r"exam policy set: DisableTaskMgr for user S-1-5-[0-9-]+ \(before the exam: REG_DWORD 0\)", log)
    assert "exam policy left alone by the site's choice: DisableChangePassword" in log

    assert http.request(PORT, "POST", "/exam/exit")[2] == OK
    assert enter.response()[0] == 200
    enter.close()
    assert policies(wine) == dict(NONE_SET, DisableTaskMgr=0), "exit puts back exactly what was there"
    assert "exam policy restored: HideFastUserSwitching for the machine to absent" in service_log(wine)


def test_upgrade_and_uninstall(installed, http, packages):
    wine = installed
    folder = wine.prefix / "drive_c" / "Program Files" / "Pellomar"
    msiexec(wine, "/i", packages["again"][0])
    wait_until(lambda: works(http), timeout=30, what="the new service to answer")
    assert state(wine) == "RUNNING"
    assert (folder / "pellomar.exe").read_bytes() == (packages["again"][1] / "pellomar.exe").read_bytes()
    assert len(service_pids(wine)) == 1

    # Uninstall during a lock: the taskbar is shown, and no service is left.
    enter = lock(wine, http)
    assert policies(wine) == ALL_SET
    msiexec(wine, "/x", packages["again"][0])
    enter.close()
    assert taskbar_state(wine) == "visible"
    assert policies(wine) == NONE_SET, "no policy outlives the uninstall"
    assert not service_pids(wine) and not agent_pids(wine)
    assert wine.run("reg", "query", SERVICE_KEY).returncode != 0, "the service is removed"
    assert not folder.exists()
    assert not works(http)

    # The launcher at logon is a feature a site chooses; uninstall removes it too.
    msiexec(wine, "/i", packages["again"][0], "ADDLOCAL=Complete,RunAtLogon")
    assert "pellomar-start.exe" in wine.run("reg", "query", RUN_KEY, "/v", "Pellomar").stdout.decode()
    msiexec(wine, "/x", packages["again"][0])
    assert wine.run("reg", "query", RUN_KEY, "/v", "Pellomar").returncode != 0
    assert wine.run("reg", "query", SERVICE_KEY).returncode != 0


def service_folder_bases(wine):
    """Where %ProgramData% may lead: C:\\ProgramData, and C:\\users\\Public,
    which is what Wine 8.0 gives a service."""
    return [wine.prefix / "drive_c" / "ProgramData", wine.prefix / "drive_c" / "users" / "Public"]


def service_folder(wine):
    """The folder holding the service's log (its banner)."""
    for base in service_folder_bases(wine):
        log = base / "Pellomar" / "pellomar.log"
        if log.exists() and "Pellomar, version:" in log.read_text(errors="replace"):
            return base / "Pellomar"
    return None


def install_with_desktop(wine, packages, http):
    install(wine, http, packages["older"][0])
    wait_until(lambda: "Pellomar, version:" in service_log(wine), timeout=10, what="the banner in the log")


def test_a_link_laid_at_the_service_folders_place_is_never_followed(wine, packages, http):
    # Before the install, a user's link where the service's folder goes (under
    # Wine a Unix symlink to a folder shows as a reparse point, as a junction
    # does on Windows). Before the service judged its folder, the log was
    # written through it into the target.
    baits = []
    for n, base in enumerate(service_folder_bases(wine)):
        bait = wine.prefix / "drive_c" / f"bait{n}"
        bait.mkdir()
        base.mkdir(parents=True, exist_ok=True)
        (base / "Pellomar").symlink_to(os.path.relpath(bait, base))
        baits.append(bait)
    wine.display()
    wine.reg_add(r"HKLM\Software\Pellomar", "AgentDesktop", "REG_SZ", "winsta0\\shell")
    msiexec(wine, "/i", packages["older"][0])
    wait_until(lambda: works(http), timeout=30, what="the service to answer")
    assert state(wine) == "RUNNING" and len(service_pids(wine)) == 1

    def check_nothing_went_through():
        assert [list(b.iterdir()) for b in baits] == [[]] * len(baits), "nothing written through a link"
        place = service_folder(wine)
        if place is None:
            # Wine opens what a link leads to even when told not to follow it,
            # so the service cannot move the link itself: it leaves it, and runs
            # without its log and state file.
            for base in service_folder_bases(wine):
                assert (base / "Pellomar").is_symlink(), "the link left as it was"
                assert not list(base.glob("Pellomar.refused-*")), "nothing moved in its place"
            return
        # Windows: the link itself moved aside, a folder of the service's own made.
        assert not place.is_symlink() and place.is_dir()
        [aside] = place.parent.glob("Pellomar.refused-*")
        assert aside.is_symlink() and list(aside.iterdir()) == []
        windows = "C:\\" + "\\".join(place.relative_to(wine.prefix / "drive_c").parts)
        assert re.search(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d service folder refused: " + re.escape(windows) +
                         r" is a reparse point \(a junction or a link\); moved aside to " + re.escape(windows) +
                         r"\.refused-\d{8}-\d{6}, a new folder made$", service_log(wine), re.M)
        assert service_log(wine).count("service folder refused:") == 1

    time.sleep(1)  # the banner and the first request's entry would be written by now
    check_nothing_went_through()
    # Requests and a restart write nothing through the link either.
    assert works(http)
    assert wine.run("sc", "stop", "Pellomar").returncode == 0
    wait_until(lambda: state(wine) == "STOPPED", timeout=10, what="the service stopped")
    assert wine.run("sc", "start", "Pellomar").returncode == 0
    wait_until(lambda: works(http), timeout=30, what="the service to answer again")
    assert state(wine) == "RUNNING" and len(service_pids(wine)) == 1
    time.sleep(1)
    check_nothing_went_through()


def test_a_hard_linked_log_file_is_moved_aside_not_written(wine, packages, http):
    # The service's folder already there (as an earlier install left it), and
    # its log's name a second name of a file elsewhere.
    victim = wine.prefix / "drive_c" / "victim.txt"
    victim.write_text("keep me\n")
    for base in service_folder_bases(wine):
        (base / "Pellomar").mkdir(parents=True)
        os.link(victim, base / "Pellomar" / "pellomar.log")
    install_with_desktop(wine, packages, http)

    assert victim.read_text() == "keep me\n"
    place = service_folder(wine)
    [aside] = place.glob("pellomar.log.refused-*")
    assert aside.read_text() == "keep me\n" and os.stat(aside).st_ino == os.stat(victim).st_ino
    assert os.stat(place / "pellomar.log").st_nlink == 1
    assert re.search(r"file refused: C:\\.*\\Pellomar\\pellomar\.log has \d names \(hard links\); "
                     r"moved aside to C:\\.*\\Pellomar\\pellomar\.log\.refused-\d{8}-\d{6}$",
                     service_log(wine), re.M), service_log(wine)[:2000]


def test_service_mode_not_started_by_the_scm_touches_nothing(wine):
    wine.warm()
    r = wine.run(harness.EXE, "--service", timeout=60)
    assert r.returncode == 1
    assert b"--service: not started by the Service Control Manager:" in r.stderr
    assert not [p for base in service_folder_bases(wine) for p in base.glob("Pellomar*")], "no folder, no log"


def test_the_forced_close_ends_the_candidates_program_on_the_handle_it_judged(installed, http):
    # As the service, the forced close ends a program of the caller's session
    # itself, on the handle it checked. Under Wine every process is the
    # candidate's to end, every one runs in session 1 and none is critical
    # (Wine has no such flag), and a process ended from outside leaves its
    # Unix process with status 0 whatever its exit code: the refusals (another
    # session, another account, elevated, critical) and the exit code 1 are
    # the unit tests'.
    wine = installed
    exe = wine.prefix / "drive_c" / "close_sleeper.exe"
    shutil.copy(harness.FIXTURES / "close_sleeper.exe", exe)
    sleeper = wine.spawn(exe, stdout=subprocess.PIPE)
    pid = int(sleeper.stdout.readline())
    status, _, body = http.request(PORT, "POST", "/check/forceclosebannedapp",
                                   headers={"Content-Type": "application/x-www-form-urlencoded"},
                                   body=f"pids={pid}".encode(), timeout=120)
    assert (status, body) == (200, b'{"status":"ok"}')
    wait_until(lambda: sleeper.poll() is not None or "taskkill" in service_log(wine), timeout=30,
               what="the sleeper to end")
    log = service_log(wine)
    assert "taskkill skipped:" not in log and "taskkill err:" not in log, log[-2000:]
    assert sleeper.wait(timeout=10) is not None
    assert state(wine) == "RUNNING"


def test_the_diagnosis_is_the_running_services_own(installed, http, exam_server):
    # pellomar.exe --diagnose sends the administrator's control 129; the
    # service writes its diagnosis into its log and the console prints that
    # block. The caller's proxy variables name a proxy that does not exist:
    # the service never reads them, so its fetch reaches the list server.
    wine = installed
    srv = exam_server()
    srv.routes["/doexam/bannedapps"] = (200, b"chat=Chat")
    dead = f"http://127.0.0.1:{harness.free_port()}"
    started = time.monotonic()
    r = wine.run(harness.EXE, "--diagnose", srv.base, env={"http_proxy": dead, "HTTP_PROXY": dead}, timeout=120)
    out = r.stdout.decode(errors="replace")
    assert r.returncode == 0, out + r.stderr.decode(errors="replace")
    print(f"the service's diagnosis printed after {time.monotonic() - started:.2f} s")
    assert "== The running service's view (the service Pellomar as LocalSystem" in out, out
    report = out.split("from its log\n", 1)[1]
    assert report.startswith("== Virtual machine check\n"), report
    assert f"request: {srv.base}/doexam/bannedapps (query not shown)\n" in report
    assert "kind: the list, 1 names: chat\n" in report
    assert "plain http hosts (HKLM\\Software\\Pellomar\\HttpHosts): none\n" in report
    assert report.rstrip().endswith("== Overrides in force\nnone\n\n== Policies of the exam lock\n"
                                    "exam policies left to restore: none"), report[-300:]
    assert len(srv.requests) == 1, "fetched once, by the service"
    log = service_log(wine)
    assert re.search(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d service diagnosis begins \(service control 129\): "
                     r"\d+ bytes follow\n== Virtual machine check\n", log, re.M), log[-3000:]
    assert re.search(r"\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d service diagnosis ends\n", log)
    # The URL passed through HKLM is gone once the block was read.
    assert wine.run("reg", "query", r"HKLM\Software\Pellomar", "/v", "DiagnoseUrl").returncode != 0

    # With the service stopped, the caller's own view, labelled as such: its
    # proxy variables steer its fetch.
    assert wine.run("sc", "stop", "Pellomar").returncode == 0
    wait_until(lambda: state(wine) == "STOPPED", timeout=10, what="the service stopped")
    r = wine.run(harness.EXE, "--diagnose", srv.base, env={"http_proxy": dead, "HTTP_PROXY": dead}, timeout=120)
    out = r.stdout.decode(errors="replace")
    assert "== This account's view, not the service's: the service Pellomar is installed but not running" in out, out
    assert "kind: a failed fetch (appErr)" in out
    assert len(srv.requests) == 1
