"""Pellomar installed as the Windows service in a Wine prefix: the package
installed and removed, the service's and agents' processes, its log, its
configuration and state, and an enter waited for until the agent holds the
keyboard."""
import re

from tooling import harness
from tooling.exam_util import OpenRequest, taskbar_state
from tooling.harness import wait_until

PORT = 50360
SERVICE_KEY = r"HKLM\System\CurrentControlSet\Services\Pellomar"


def msiexec(wine, *args):
    r = wine.run("msiexec", *args, "/qn", timeout=180)
    assert r.returncode == 0, (r.returncode, r.stdout, r.stderr[-2000:])


def service_pids(wine):
    return harness.prefix_pids(wine, r"pellomar\.exe --service")


def agent_pids(wine):
    return harness.prefix_pids(wine, r"pellomar\.exe --agent")


def service_log(wine):
    """%ProgramData%\\Pellomar\\pellomar.log, wherever Wine puts %ProgramData%."""
    for p in (wine.prefix / "drive_c").glob("**/Pellomar/pellomar.log"):
        if "AppData" not in str(p):
            return p.read_text(errors="replace")
    return ""


def state(wine):
    r = wine.run("sc", "query", "Pellomar")
    m = re.search(rb"STATE\s+:\s+\d+\s+(\w+)", r.stdout)
    return m.group(1).decode() if m else None


def works(http):
    try:
        return http.request(PORT, "GET", "/", timeout=5)[::2] == (200, b"works")
    except OSError:
        return False


def install(wine, http, msi):
    """The desktop running, then the package installed silently: the service
    runs with no logon step."""
    wine.display()
    # The harness's desktop is named "shell", Windows' interactive one "default".
    wine.reg_add(r"HKLM\Software\Pellomar", "AgentDesktop", "REG_SZ", "winsta0\\shell")
    msiexec(wine, "/i", msi)
    wait_until(lambda: works(http), timeout=30, what="the service to answer")


def hooks_in_log(wine):
    return service_log(wine).count('"xxxx"')


def lock(wine, http):
    """POST /exam/enter, waited for until the agent holds the keyboard."""
    lines = hooks_in_log(wine)
    enter = OpenRequest(PORT, "POST", "/exam/enter")
    wait_until(lambda: hooks_in_log(wine) > lines, timeout=20, what="the agent's hook")
    wait_until(lambda: taskbar_state(wine) == "hidden", timeout=10, what="the taskbar hidden")
    return enter


def windows_agent_pid(wine):
    """The Windows process id of the agent that holds the lock, as the log names it."""
    log = service_log(wine)
    found = re.findall(r"process (\d+) holds the lock", log)
    if found:
        return found[-1]
    found = re.findall(r"agent (\d+): ", log)
    return found[-1] if found else None
