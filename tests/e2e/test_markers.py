"""A build that ignores the marker files (PELLOMAR_MARKERS=OFF, as the
production build is): vm.zel and zel.debug change nothing, and the start-up
output says so. The default build honours them (the canenter and exam lock
tests) and prints no such line. The machine's overrides and --diagnose, in
every build. scripts/check_release.sh runs this file against a production
build."""
import re

import pytest

from tooling import exam_util, harness
from test_checker_canenter import BAN_APP_KEY, ROUTE, param, setup  # noqa: F401 (setup is a fixture)

pytestmark = pytest.mark.production
MARKERS_OFF = not harness.MARKERS_HONOURED
IGNORED_LINE = harness.MARKERS_IGNORED_LINE


def test_start_up_output_names_the_marker_setting(pellomar):
    svc = pellomar()
    harness.wait_until(lambda: svc.out().count(b"\n") >= (2 if MARKERS_OFF else 1), what="the start-up output")
    banner_and_rest = svc.out().split(b"\n", 1)
    assert banner_and_rest[0].startswith(b"Pellomar, version:")
    if MARKERS_OFF:
        assert banner_and_rest[1].startswith(IGNORED_LINE)
    else:
        assert IGNORED_LINE not in svc.out()


@pytest.mark.skipif(not MARKERS_OFF, reason="this build honours the marker files")
def test_vm_marker_changes_nothing(setup, wine):
    (wine.temp_dir / "vm.zel").write_bytes(b"")
    (wine.temp_dir / "banapp.zel").write_bytes(b"")
    wine.reg_add(r"HKCU\Software\Wine\Direct3D", "VideoPciVendorID", "REG_DWORD", "0x15ad")
    wine.reg_add(r"HKCU\Software\Wine\Direct3D", "VideoPciDeviceID", "REG_DWORD", "0x0405")
    svc, client, srv = setup(display=True)
    srv.routes[ROUTE] = (200, b"a=b")
    assert client.check("t", srv.base) == {"status": "ok", "result": "vm", "msg": "", "token": param("t")}
    # Nothing looked at the markers (the scan would print the path of banapp.zel).
    assert b"/banapp.zel" not in svc.out() and b"/vm.zel" not in svc.out() + svc.err()


@pytest.mark.skipif(not MARKERS_OFF, reason="this build honours the marker files")
def test_debug_marker_changes_nothing(wine, pellomar, http):
    (wine.temp_dir / "zel.debug").write_bytes(b"")
    svc = pellomar(display=True)
    enter = exam_util.OpenRequest(svc.port, "POST", "/exam/enter")
    svc.wait_for(rb"xxxx\n")  # the lock is on: the enter waits
    assert not enter.answered(wait=1)
    assert exam_util.taskbar_state(wine) == "hidden"
    assert http.request(svc.port, "POST", "/exam/exit")[0] == 200
    assert enter.response()[0] == 200
    enter.close()
    assert not re.search(rb"\nexist\n", svc.out())


# The machine's overrides (HKLM\Software\Pellomar): only administrators can
# write them, so every build reads them; the same values under HKCU change nothing.
OVERRIDE_LINE = rb"override: HKLM\\Software\\Pellomar\\%s is 0, so %s is off\n"


def test_a_machine_override_switches_the_vm_check_off_without_a_restart(setup, wine):
    wine.reg_add(r"HKCU\Software\Wine\Direct3D", "VideoPciVendorID", "REG_DWORD", "0x15ad")
    wine.reg_add(r"HKCU\Software\Wine\Direct3D", "VideoPciDeviceID", "REG_DWORD", "0x0405")
    wine.reg_add(r"HKCU\Software\Pellomar", "VmCheck", "REG_DWORD", "0")
    wine.reg_add(r"HKLM\Software\Pellomar", "RdpCheck", "REG_DWORD", "0")
    svc, client, srv = setup(display=True)
    srv.routes[ROUTE] = (200, b"a=b")
    svc.wait_for(rb"overrides in force \(HKLM\\Software\\Pellomar\): RdpCheck=0\n", stream="err")
    assert client.check("t", srv.base)["result"] == "vm", "a user's own value changes nothing"

    wine.reg_add(r"HKLM\Software\Pellomar", "VmCheck", "REG_DWORD", "1")
    assert client.check("t", srv.base)["result"] == "vm", "only 0 switches the check off"
    wine.reg_add(r"HKLM\Software\Pellomar", "VmCheck", "REG_DWORD", "0")
    assert client.check("t", srv.base) == {"status": "ok", "result": "exam", "token": param("t")}
    svc.wait_for(OVERRIDE_LINE % (b"VmCheck", b"the virtual machine check"), stream="err")
    assert svc.err().count(b"VmCheck is 0") == 1, "one line for the one check it switched off"


def test_the_exam_lock_override_makes_enter_answer_at_once(wine, pellomar, http):
    wine.reg_add(r"HKLM\Software\Pellomar", "ExamLock", "REG_DWORD", "0")
    svc = pellomar(display=True)
    status, _, body = http.request(svc.port, "POST", "/exam/enter", timeout=20)
    assert (status, body) == (200, b"")
    assert exam_util.taskbar_state(wine) == "visible"
    svc.wait_for(OVERRIDE_LINE % (b"ExamLock", b"the exam lock"), stream="err")
    assert b"xxxx" not in svc.out()


def test_diagnose_reports_each_check_and_changes_nothing(setup, wine, http):
    wine.reg_add(r"HKCU\Software\Wine\Direct3D", "VideoPciVendorID", "REG_DWORD", "0x15ad")
    wine.reg_add(r"HKCU\Software\Wine\Direct3D", "VideoPciDeviceID", "REG_DWORD", "0x0405")
    wine.reg_add(r"HKLM\Software\Pellomar", "BanAppCheck", "REG_DWORD", "0")
    svc, client, srv = setup(display=True)
    srv.routes[ROUTE] = (200, b"diagnosed=Diagnosed app")
    sleeper = wine.spawn(harness.FIXTURES / "checker_sleeper.exe")
    bar = exam_util.taskbar_state(wine)

    r = wine.run(harness.EXE, "--diagnose", srv.base, timeout=120,
                 env={"PELLOMAR_MODE": "release"})
    assert r.returncode == 0, r.stderr[-2000:]
    report = r.stdout.decode(errors="replace")
    for section in ("== Virtual machine check", "== Remote session check", "== Banned-application list",
                    "== Banned processes", "== Exam lock", "== Overrides in force"):
        assert section in report, report
    assert '"VMware SVGA 3D (Microsoft Corporation - WDDM)"' in report
    assert 'rule: the first name, lower-cased, holds "vmware"\n' in report
    assert '\n  video controller = "VMware SVGA 3D (Microsoft Corporation - WDDM)" -> a guest\n' in report
    assert "\nverdict: vm\nmarker: " in report
    assert f"request: {srv.base}/doexam/bannedapps (query not shown)\nanswer: status 200, 23 bytes\n" in report
    assert "kind: the list, 1 names: diagnosed\n" in report
    assert "keyboard hook: installed and removed\ntaskbar (Shell_TrayWnd): found\n" in report
    assert "override: HKLM\\Software\\Pellomar\\BanAppCheck is 0: off\n" in report
    assert report.endswith("== Overrides in force\nBanAppCheck=0\n")
    assert BAN_APP_KEY not in report

    # Everything as it was: the taskbar, the other program, the serving service.
    assert exam_util.taskbar_state(wine) == bar
    assert sleeper.poll() is None
    assert http.request(svc.port, "GET", "/")[2] == b"works"
    assert svc.proc.poll() is None
