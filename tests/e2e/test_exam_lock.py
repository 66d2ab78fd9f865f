"""Exam lock under Wine and Xvfb: the taskbar endpoint, POST /exam/enter with
its keyboard hook, POST /exam/exit, the unlock gesture and the debug marker.
The cases marked production run against the production build too
(scripts/check_release.sh), each asserting what the build under test answers."""
import os
import re
import signal
import time

import pytest

from tooling import harness
from tooling.exam_util import HookSpy, KeyRecorder, OpenRequest, taskbar_state, unlock_gesture, wait_until_gone

WIN = "按下了左右WIN\n".encode()
ALT = "按下了左右ALT\n".encode()
ESC = "按下了ESC\n".encode()
F12 = "按下了F12\n".encode()
OK = b'{"result":"","status":"ok"}'
TEMP = rb"C:\users\root\Temp"
# The console lines of an enter until it waits: the debug marker's test
# (its folder, "not exist") where the build honours markers, then "xxxx".
ENTER = ([TEMP + b"\n", b"not exist\n"] if harness.MARKERS_HONOURED else []) + [b"xxxx\n"]


def log_lines(svc):
    """Log lines without date and time."""
    return [l[20:] for l in svc.err().decode().splitlines() if re.match(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", l)]


def exam_lines(svc):
    """The console lines of the exam lock (the start-up lines and request log entries left out)."""
    return [l for l in svc.out().splitlines(keepends=True)[1:]
            if not l.startswith(b"[PELLOMAR]") and l != harness.MARKERS_IGNORED_LINE]


def expect_empty_200(answer):
    status, headers, body = answer
    assert status == 200
    assert body == b""
    assert headers.get("content-length") == "0"
    assert "content-type" not in headers


def test_taskbar_endpoint_hides_and_shows(wine, pellomar, http):
    svc = pellomar(display=True)
    assert taskbar_state(wine) == "visible"
    cases = [
        ("action=hide", "hidden"),
        ("action=hide", "hidden"),  # hiding a hidden taskbar is no error
        ("action=show", "visible"),
        ("action=HIDE", "visible"),
        ("action=hide%20", "visible"),
        ("action=", "visible"),
        ("", "visible"),
        ("action=hide&action=show", "hidden"),
        ("action=show", "visible"),
        ("action=show", "visible"),
    ]
    for query, state in cases:
        expect_empty_200(http.request(svc.port, "GET", "/exam/taskbar?" + query))
        assert taskbar_state(wine) == state, query
    assert log_lines(svc) == []


def test_taskbar_endpoint_without_a_taskbar_logs_the_error(wine, pellomar, http):
    svc = pellomar()  # no display: there is no Shell_TrayWnd
    expect_empty_200(http.request(svc.port, "GET", "/exam/taskbar?action=hide"))
    expect_empty_200(http.request(svc.port, "GET", "/exam/taskbar?action=show"))
    expect_empty_200(http.request(svc.port, "GET", "/exam/taskbar?action=other"))
    harness.wait_until(lambda: len(log_lines(svc)) == 2, what="two log lines")
    hide, show = log_lines(svc)
    # ShowWindow with the handle 0 leaves ERROR_INVALID_WINDOW_HANDLE (1400).
    assert re.fullmatch(r"hide taskbar err \S.*", hide), hide
    assert show == "show" + hide[4:]


@pytest.mark.production
def test_enter_locks_exit_unlocks(wine, pellomar, http, tmp_path):
    svc = pellomar(display=True)
    rec = KeyRecorder(wine, tmp_path / "keys.txt")

    # Exit without enter: "ok", the taskbar stays shown.
    status, headers, body = http.request(svc.port, "POST", "/exam/exit")
    assert (status, body) == (200, OK)
    assert headers["content-type"] == "application/json; charset=utf-8"
    assert taskbar_state(wine) == "visible"

    enter = OpenRequest(svc.port, "POST", "/exam/enter")
    svc.wait_for(rb"xxxx\n")
    assert exam_lines(svc) == ENTER
    assert log_lines(svc) == ["now, start exam"]
    assert taskbar_state(wine) == "hidden"
    status, _, body = http.request(svc.port, "GET", "/")
    assert (status, body) == (200, b"works"), "the service keeps answering while enter is open"

    rec.keys("Super_L", "Alt_L", "Escape", "F12", "F12")
    assert rec.sync() == ["down 7B", "down 7B"], "only the F12 presses reach the window"
    swallowed = [WIN] * 2 + [ALT] * 2 + [ESC] * 2 + [F12] * 2
    harness.wait_until(lambda: exam_lines(svc)[len(ENTER):] == swallowed, timeout=10,
                       what="one line per swallowed key")
    # The right-hand keys: Wine sends Alt_R of this keyboard map as a left and
    # a right Alt event, so only the kind of line is fixed.
    rec.keys("Super_R")
    assert rec.sync() == []
    rec.keys("Alt_R")
    assert rec.sync() == []
    harness.wait_until(lambda: len(exam_lines(svc)) >= len(ENTER) + len(swallowed) + 4, timeout=10,
                       what="right-hand lines")
    right = exam_lines(svc)[len(ENTER) + len(swallowed):]
    assert set(right) == {WIN, ALT} and right.index(ALT) >= 2 and right == sorted(right, key=lambda l: l != WIN)
    lines_locked = len(exam_lines(svc))
    assert not enter.answered(0.2)

    status, _, body = http.request(svc.port, "POST", "/exam/exit")
    assert (status, body) == (200, OK)
    expect_empty_200(enter.response())
    enter.close()
    assert taskbar_state(wine) == "visible"

    rec.focus()
    rec.keys("Super_L", "Escape", "F12")
    assert rec.sync() == ["down 5B", "up 5B", "down 1B", "up 1B", "down 7B", "up 7B"]
    assert len(exam_lines(svc)) == lines_locked, "no console line once unlocked"
    assert log_lines(svc) == ["now, start exam"]

    # Enter again: a new hook, and exit again releases it.
    enter = OpenRequest(svc.port, "POST", "/exam/enter")
    harness.wait_until(lambda: exam_lines(svc).count(b"xxxx\n") == 2, what="the second wait")
    rec.keys("Escape")
    assert rec.sync() == []
    assert http.request(svc.port, "POST", "/exam/exit")[2] == OK
    expect_empty_200(enter.response())
    enter.close()
    rec.close()


@pytest.mark.production
def test_unlock_gesture(wine, pellomar, http, tmp_path):
    vk, flags, count = unlock_gesture()
    if vk != 0x7B or flags not in (0x00, 0x80):
        pytest.skip("typed as F12 presses or releases; this build's gesture is another")
    on_release = flags == 0x80
    svc = pellomar(display=True)
    rec = KeyRecorder(wine, tmp_path / "keys.txt")
    enter = OpenRequest(svc.port, "POST", "/exam/enter")
    svc.wait_for(rb"xxxx\n")
    assert taskbar_state(wine) == "hidden"

    # One event fewer than the count, a pause longer than the reset delay, one more: still locked.
    rec.keys(*["F12"] * (count - 1), delay=80)
    assert rec.sync() == ["down 7B"] * (count - 1)
    assert wait_until_gone(lambda: enter.answered(0), 3.5)
    rec.keys("F12")
    assert rec.sync() == ["down 7B"]
    assert not enter.answered(0.3)
    assert taskbar_state(wine) == "hidden"

    # Once the last reset has fallen, the count within 3 seconds unlocks.
    assert wait_until_gone(lambda: enter.answered(0), 3.5)
    rec.keys(*["F12"] * count, delay=80)
    expect_empty_200(enter.response())
    enter.close()
    assert taskbar_state(wine) == "visible"
    # Every F12 release while locked gave its line; when presses are the
    # gesture, the release of the unlocking press is no longer swallowed.
    expected = [F12] * (2 * count - (0 if on_release else 1))
    harness.wait_until(lambda: exam_lines(svc)[len(ENTER):] == expected, timeout=10,
                       what="one line per F12 release")
    lines = exam_lines(svc)

    rec.focus()  # showing the taskbar activated it
    rec.keys("Super_L", "Alt_L", "Escape")
    assert rec.sync() == ["down 5B", "up 5B", "sysdown 12", "sysup 12", "down 1B", "up 1B"]
    assert exam_lines(svc) == lines, "no console line once unlocked"

    # Exit afterwards still answers "ok".
    assert http.request(svc.port, "POST", "/exam/exit")[2] == OK
    rec.close()


def test_hook_is_renewed_and_keys_stay_swallowed(wine, pellomar, http, tmp_path):
    """An open enter replaces its hook every second. Wine never drops a hook
    (a stalled hook only times out), so the renewal is seen through a second
    program's hook installed after the service's: low-level hooks are called
    newest first, and once a fresh hook of the service is in front again, that
    program no longer sees the keys the service swallows."""
    svc = pellomar(display=True)
    rec = KeyRecorder(wine, tmp_path / "keys.txt")
    enter = OpenRequest(svc.port, "POST", "/exam/enter")
    svc.wait_for(rb"xxxx\n")
    spy = HookSpy(wine, tmp_path / "spy.txt")

    # Keys all through several renewal periods: none reaches the window.
    rounds, end = 0, time.monotonic() + 4
    while time.monotonic() < end:
        rec.keys("Escape", "Super_L")
        assert rec.sync() == [], f"round {rounds}"
        rounds += 1
    expected = [ESC, ESC, WIN, WIN] * rounds
    harness.wait_until(lambda: exam_lines(svc)[len(ENTER):] == expected, timeout=10,
                       what="one line per swallowed key")

    # By now a renewal came after the spy's hook: a swallowed key passes no
    # other hook, a passed one passes both.
    seen = len(spy.events())
    rec.keys("Escape")
    assert rec.sync() == []
    harness.wait_until(lambda: "41 80" in spy.events()[seen:], timeout=10, what="the marker key at the spy")
    assert [e for e in spy.events()[seen:] if e.startswith("1B")] == [], "the service's hook is not in front"

    # A stalled service: the system stops waiting for its hook and lets the
    # keys typed meanwhile pass (Windows would also drop the hook; Wine does
    # not). Once it runs again, keys are swallowed again.
    os.kill(svc.proc.pid, signal.SIGSTOP)
    try:
        rec.keys("Escape")
        time.sleep(2.5)
    finally:
        os.kill(svc.proc.pid, signal.SIGCONT)
    rec.sync()  # what passed during the stall is not this test's concern
    rec.keys("Escape", "Super_L")
    assert rec.sync() == []
    assert log_lines(svc) == ["now, start exam"], "no hook was lost under Wine"

    # Exit removes the hook, renewed or not: keys reach the window again.
    assert http.request(svc.port, "POST", "/exam/exit")[2] == OK
    expect_empty_200(enter.response())
    enter.close()
    rec.focus()
    rec.keys("Escape")
    assert rec.sync() == ["down 1B", "up 1B"]
    spy.close()
    rec.close()


SECONDARY = "Shell_SecondaryTrayWnd"


def start_trays(wine, path, window_class, count):
    """The fixture exam_tray.exe: COUNT visible windows of the class, until the test ends."""
    wine.spawn(harness.FIXTURES / "exam_tray.exe", window_class, count, stdout=open(path, "wb"))
    harness.wait_until(lambda: path.read_bytes() == b"ready\n", timeout=30, what=f"the {window_class} windows")


def test_a_restarted_explorers_taskbar_is_hidden_again(wine, pellomar, http, tmp_path):
    """A new taskbar window appears while the desktop is locked, as a restarted
    explorer makes it, and is hidden within 2 seconds, with a log line. The
    window comes from the fixture exam_tray.exe: once Wine's desktop process
    has ended, no program still attached to that desktop (the service is) can
    make a window on it again, and a new desktop process fails the same way
    (the desktop window's X parent is the dead one's). A new window of the
    class is first in the window list, so the service and the probe both find
    it. While locked, the client's show is refused with 403 and the taskbar
    stays hidden; exit shows it."""
    svc = pellomar(display=True)
    enter = OpenRequest(svc.port, "POST", "/exam/enter")
    svc.wait_for(rb"xxxx\n")
    assert taskbar_state(wine) == "hidden"

    start_trays(wine, tmp_path / "tray.txt", "Shell_TrayWnd", 1)
    appeared = time.monotonic()
    harness.wait_until(lambda: taskbar_state(wine) == "hidden", timeout=10, what="the new taskbar hidden")
    assert time.monotonic() - appeared <= 2.0
    harness.wait_until(lambda: "new taskbar window hidden: Shell_TrayWnd" in log_lines(svc), timeout=5,
                       what="the log line")
    assert not enter.answered(0), "the lock holds"

    # Only exit, the gesture and an administrator's unlock open the lock.
    status, headers, body = http.request(svc.port, "GET", "/exam/taskbar?action=show")
    assert (status, body) == (403, b"403 Forbidden")
    assert wait_until_gone(lambda: taskbar_state(wine) != "hidden", 1.5)
    expect_empty_200(http.request(svc.port, "GET", "/exam/taskbar?action=hide"))

    assert http.request(svc.port, "POST", "/exam/exit")[2] == OK
    expect_empty_200(enter.response())
    enter.close()
    assert taskbar_state(wine) == "visible"
    assert log_lines(svc) == ["now, start exam", "new taskbar window hidden: Shell_TrayWnd",
                              "taskbar show refused: the exam is locked"]


def test_secondary_taskbars_follow_the_lock(wine, pellomar, http, tmp_path):
    """Windows of the class Shell_SecondaryTrayWnd (one per further monitor)
    are hidden on enter and shown on exit and on the unlock gesture; one made
    while locked is hidden within 2 seconds; the taskbar endpoint leaves them."""
    svc = pellomar(display=True)
    start_trays(wine, tmp_path / "trays.txt", SECONDARY, 2)
    assert taskbar_state(wine, SECONDARY) == "visible visible"

    expect_empty_200(http.request(svc.port, "GET", "/exam/taskbar?action=hide"))
    assert (taskbar_state(wine), taskbar_state(wine, SECONDARY)) == ("hidden", "visible visible")
    expect_empty_200(http.request(svc.port, "GET", "/exam/taskbar?action=show"))

    enter = OpenRequest(svc.port, "POST", "/exam/enter")
    svc.wait_for(rb"xxxx\n")
    assert (taskbar_state(wine), taskbar_state(wine, SECONDARY)) == ("hidden", "hidden hidden")
    # A further monitor's taskbar made while locked.
    start_trays(wine, tmp_path / "third.txt", SECONDARY, 1)
    made = time.monotonic()
    harness.wait_until(lambda: taskbar_state(wine, SECONDARY) == "hidden hidden hidden", timeout=10,
                       what="the third tray hidden")
    assert time.monotonic() - made <= 2.0
    assert log_lines(svc) == ["now, start exam", "new taskbar window hidden: Shell_SecondaryTrayWnd"]

    assert http.request(svc.port, "POST", "/exam/exit")[2] == OK
    expect_empty_200(enter.response())
    enter.close()
    assert (taskbar_state(wine), taskbar_state(wine, SECONDARY)) == ("visible", "visible visible visible")

    vk, flags, count = unlock_gesture()
    if vk != 0x7B or flags not in (0x00, 0x80):
        return  # the gesture is typed as F12 presses or releases; this build's is another
    rec = KeyRecorder(wine, tmp_path / "keys.txt")
    enter = OpenRequest(svc.port, "POST", "/exam/enter")
    harness.wait_until(lambda: exam_lines(svc).count(b"xxxx\n") == 2, what="the second wait")
    assert taskbar_state(wine, SECONDARY) == "hidden hidden hidden"
    rec.keys(*["F12"] * count, delay=80)
    expect_empty_200(enter.response())
    enter.close()
    harness.wait_until(lambda: taskbar_state(wine, SECONDARY) == "visible visible visible", timeout=10,
                       what="the trays shown after the gesture")
    assert taskbar_state(wine) == "visible"
    rec.close()


@pytest.mark.parametrize("kind", ["file", "directory"])
def test_debug_marker_makes_enter_do_nothing(wine, pellomar, http, kind):
    marker = wine.temp_dir / "zel.debug"
    if kind == "file":
        marker.write_bytes(b"")
    else:
        marker.mkdir()
    svc = pellomar(display=(kind == "file"))
    expect_empty_200(http.request(svc.port, "POST", "/exam/enter", timeout=20))
    harness.wait_until(lambda: len(exam_lines(svc)) >= 2, what="the debug lines")
    assert exam_lines(svc) == [TEMP + b"\n", b"exist\n"]
    assert log_lines(svc) == []
    if kind == "file":
        assert taskbar_state(wine) == "visible"
