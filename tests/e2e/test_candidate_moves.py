"""The candidate's moves: what a standard user at an exam desk can do with
the tools that ship with Windows to free the keyboard while the exam client
believes the desk is locked, or to make the SYSTEM service act for them. Each
move either fails, or ends the enter (the exam client learns of it).

Every move is listed here, in one place. Those Wine can show run against the
real program: the installed service (Wine runs every process as one user in
one session, so the service's agent is as reachable as the candidate's own
programs) or the console program. Those only real Windows can show (access
checks between accounts, separate sessions, the owner of a connection,
owners of folders) stand here as the unit-level cases that hold their rule,
run by name from the native unit tests.

| move | where |
|---|---|
| end the agent, then ask for anything at once | test_end_the_agent_then_ask_at_once |
| suspend the agent | test_suspend_the_agent |
| suspend only the agent's hook thread; write pongs through its pipe | unit: HostTest.ASuspendedAgentOrHookThreadIsReplaced |
| a hook Windows dropped (HKCU LowLevelHooksTimeout) | unit: HostTest.AHookWindowsDroppedAndNeverRenewedFailsTheAgent |
| a second console instance during a lock | test_a_second_console_instance_during_a_lock |
| bind the port first | test_bind_the_port |
| HKCU environment (the mode variable, proxy variables) | test_hkcu_environment_changes_nothing |
| a folder or junction made first at %ProgramData%\\Pellomar | test_service.py (the folder's cases) and the folder rule's unit table |
| show the taskbar mid-lock | test_show_mid_lock |
| forced close of a process the candidate does not own | unit: CloseInScope.Rule (the close rule's table), ForceCloseTest.TheServiceEndsOnTheHandleItJudged |
| a request from another session (fast user switching, RDP) | unit: HostTest.AnotherSessionsRequestsLeaveTheLockAlone |
| a connection whose owner has ended | unit: CallerSession.Rule |
| forged or stale news of a lock's end | unit: HostTest.OnlyTheEndOfTheOpenEpochFromTheLocksAgentEndsIt, Protocol.LinesThatAreNoMessage |
"""
import os
import re
import signal
import subprocess
import time
from pathlib import Path

import pytest

from tooling import harness
from tooling.exam_util import KeyRecorder, OpenRequest, taskbar_state
from tooling.harness import wait_until
from tooling.service_util import PORT, agent_pids, hooks_in_log, install, lock, service_log, service_pids

UNIT_TESTS = Path(os.environ.get("PELLOMAR_UNIT_TESTS", harness.ROOT / "build" / "native" / "unit_tests"))


@pytest.fixture
def installed(wine, packages, http):
    install(wine, http, packages["older"][0])
    yield wine
    for pid in service_pids(wine) + agent_pids(wine):
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass


def swallowed_within(rec, seconds):
    """Whether the Windows key is swallowed again within the time."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        rec.focus()
        rec.keys("Super_L")
        if rec.sync() == []:
            return True
        time.sleep(0.2)
    return False


@pytest.mark.parametrize("ask", ["taskbar", "enter"])
def test_end_the_agent_then_ask_at_once(installed, http, tmp_path, ask):
    wine = installed
    rec = KeyRecorder(wine, tmp_path / "keys.txt")
    enter = lock(wine, http)
    assert swallowed_within(rec, 3)
    # The agent runs in the desktop's session (Wine's only one), with the service's token moved there.
    assert re.search(r'agent \d+: "[\d/: ]+session agent started in session 1"', service_log(wine)), service_log(wine)
    hooks = hooks_in_log(wine)
    # The agent ended (taskkill, Task Manager) and a request sent before the next check.
    [agent] = agent_pids(wine)
    os.kill(agent, signal.SIGKILL)
    killed = time.monotonic()
    if ask == "taskbar":
        assert http.request(PORT, "GET", "/exam/taskbar?action=hide")[0] == 200
        second = None
    else:
        second = OpenRequest(PORT, "POST", "/exam/enter")  # joins the open lock
    wait_until(lambda: hooks_in_log(wine) > hooks, timeout=10, what="a new agent's hook")
    print(f"a new agent's hook {time.monotonic() - killed:.2f} s after the old agent was killed")
    assert swallowed_within(rec, 3), "the Windows key is swallowed again within 3 s"
    assert "exam lock agent replaced:" in service_log(wine)
    assert not enter.answered(0)
    assert http.request(PORT, "POST", "/exam/exit")[0] == 200
    for e in (enter, second):
        if e:
            assert e.response()[::2] == (200, b"")
            e.close()


def test_suspend_the_agent(installed, http, tmp_path):
    wine = installed
    rec = KeyRecorder(wine, tmp_path / "keys.txt")
    enter = lock(wine, http)
    hooks = hooks_in_log(wine)
    [agent] = agent_pids(wine)
    os.kill(agent, signal.SIGSTOP)  # Resource Monitor's "Suspend process"
    wait_until(lambda: hooks_in_log(wine) > hooks, timeout=10, what="a new agent's hook")
    assert swallowed_within(rec, 3)
    assert not enter.answered(0)
    os.kill(agent, signal.SIGCONT)
    enter.close()


def test_bind_the_port(installed):
    # No other program may take the port, not even with SO_REUSEADDR: WSAEACCES.
    assert installed.probe(harness.FIXTURES / "service_bind.exe", PORT).strip() == "error 10013"


def test_show_mid_lock(installed, http):
    wine = installed
    enter = lock(wine, http)
    assert http.request(PORT, "GET", "/exam/taskbar?action=show")[0] == 403
    assert taskbar_state(wine) == "hidden"
    assert not enter.answered(0)
    enter.close()


def test_hkcu_environment_changes_nothing(installed, http, tmp_path):
    """The candidate's own environment (HKCU\\Environment) reaches the agent's
    environment block; its mode comes from the service all the same."""
    wine = installed
    for name, value in (("PELLOMAR_MODE", "no-such-mode"), ("HTTPS_PROXY", "http://127.0.0.1:9")):
        wine.reg_add(r"HKCU\Environment", name, "REG_SZ", value)
    rec = KeyRecorder(wine, tmp_path / "keys.txt")
    enter = lock(wine, http)
    assert swallowed_within(rec, 3)
    assert "[PELLOMAR-debug]" not in service_log(wine)
    assert http.request(PORT, "POST", "/exam/exit")[0] == 200
    enter.close()


def test_a_second_console_instance_during_a_lock(wine, pellomar, http, tmp_path):
    first = pellomar(display=True)
    rec = KeyRecorder(wine, tmp_path / "keys.txt")
    enter = OpenRequest(first.port, "POST", "/exam/enter")
    wait_until(lambda: taskbar_state(wine) == "hidden", timeout=10, what="the taskbar hidden")
    assert swallowed_within(rec, 3)
    # Started again (Ctrl+Shift+Esc, "Run new task"): it cannot listen and ends.
    second = pellomar(args=["-l", f"127.0.0.1:{first.port}"], wait=False)
    second.wait_exit(timeout=30)
    assert taskbar_state(wine) == "hidden"
    assert b"taskbars shown" not in second.err()
    assert swallowed_within(rec, 3)
    assert not enter.answered(0)
    assert http.request(first.port, "POST", "/exam/exit")[0] == 200
    assert enter.response()[::2] == (200, b"")
    enter.close()


UNIT_LEVEL = [
    "HostTest.ASuspendedAgentOrHookThreadIsReplaced",
    "HostTest.AHookWindowsDroppedAndNeverRenewedFailsTheAgent",
    "HostTest.AnotherSessionsRequestsLeaveTheLockAlone",
    "HostTest.OnlyTheEndOfTheOpenEpochFromTheLocksAgentEndsIt",
    "HostTest.EndTheAgentThenAskAtOnce_AReplacementHoldsTheLockAndIsCounted",
    "CallerSession.Rule",
    "Protocol.LinesThatAreNoMessage",
    "CloseInScope.Rule",
    "ForceCloseTest.TheServiceEndsOnTheHandleItJudged",
]


@pytest.mark.parametrize("name", UNIT_LEVEL)
def test_moves_only_real_windows_can_show(name):
    if not UNIT_TESTS.exists():
        pytest.skip(f"no native unit tests at {UNIT_TESTS} (scripts/setup.sh native)")
    r = subprocess.run([str(UNIT_TESTS), f"--gtest_filter={name}"], capture_output=True, timeout=300)
    out = r.stdout.decode(errors="replace")
    assert r.returncode == 0, out[-4000:]
    assert "[  PASSED  ]" in out and "0 tests" not in out.split("[  PASSED  ]")[-1], out[-2000:]
