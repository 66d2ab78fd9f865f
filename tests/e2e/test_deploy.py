"""Deployment as a school's administrator does it: pellomar.msi installed
silently into a fresh Wine prefix, the launcher started from the Run value as
Windows starts it at logon, its log file, its restarts, a second launcher,
an upgrade and the uninstall."""
import hashlib
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

from tooling import harness
from tooling.file_version import file_version
from tooling.harness import wait_until

RUN_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
PROGRAMS = harness.EXE.parent
LAUNCHER = PROGRAMS / "pellomar-start.exe"


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def test_the_package_carries_the_programs_file_version(packages, tmp_path):
    for msi, src, version in packages.values():
        properties = subprocess.run(["msiinfo", "export", str(msi), "Property"], capture_output=True, text=True,
                                    check=True).stdout
        assert f"\nProductVersion\t{version}\n" in properties.replace("\r", "")
        assert file_version(src / "pellomar.exe") == file_version(src / "pellomar-start.exe") == version + ".0"
    # Programs of two builds are no package.
    mixed = tmp_path / "mixed"
    mixed.mkdir()
    shutil.copy(packages["older"][1] / "pellomar.exe", mixed)
    shutil.copy(packages["newer"][1] / "pellomar-start.exe", mixed)
    r = harness.package(mixed, tmp_path / "mixed.msi")
    assert r.returncode == 2 and "the programs' file versions differ" in r.stderr, r.stderr
    assert not (tmp_path / "mixed.msi").exists()


def msi_table(msi, name):
    text = subprocess.run(["msiinfo", "export", str(msi), name], capture_output=True, text=True, check=True).stdout
    return [line.split("\t") for line in text.replace("\r", "").split("\n")[3:] if line]


def test_the_package_carries_what_wixl_cannot_write(packages):
    # Wine's installer has no MigrateFeatureStates, so the upgrade below cannot
    # show Windows' migration: the row that asks for it is checked here.
    msi = packages["newer"][0]
    [upgrade] = [row for row in msi_table(msi, "Upgrade") if row[6] == "WIX_UPGRADE_DETECTED"]
    assert int(upgrade[4]) & 1, "the Upgrade row lacks MigrateFeatures"
    properties = dict(row[:2] for row in msi_table(msi, "Property"))
    assert "SERVICE_START" in properties["SecureCustomProperties"].split(";"), \
        "a managed install would drop SERVICE_START"
    assert "SERVICE_START" not in properties, "a default in the Property table hides the installed start type"
    conditions = {row[0]: row[4] for row in msi_table(msi, "Component")}
    assert conditions["ServiceDemand"] == 'SERVICE_START~="demand"'
    assert conditions["ServiceDisabled"] == 'SERVICE_START~="disabled"'


def msiexec(wine, *args):
    r = wine.run("msiexec", *args, "/qn", timeout=180)
    assert r.returncode == 0, (r.returncode, r.stdout, r.stderr[-2000:])


def installed(wine):
    return wine.prefix / "drive_c" / "Program Files" / "Pellomar"


def log_dir(wine):
    return wine.prefix / "drive_c" / "users" / "root" / "AppData" / "Local" / "Pellomar"


def log_text(wine, name="pellomar.log"):
    p = log_dir(wine) / name
    return p.read_text(errors="replace") if p.exists() else ""


def run_value(wine):
    r = wine.run("reg", "query", RUN_KEY, "/v", "Pellomar")
    m = re.search(rb"Pellomar\s+REG_SZ\s+(.*?)\r?\n", r.stdout)
    return m.group(1).decode() if m else None


def products(wine):
    """DisplayVersion of every installed product named Pellomar."""
    r = wine.run("reg", "query", UNINSTALL_KEY, "/s")
    versions, name = [], None
    for line in r.stdout.decode(errors="replace").splitlines():
        if line.startswith("HKEY_"):
            name = None
        m = re.match(r"\s+(DisplayName|DisplayVersion)\s+REG_SZ\s+(.*)", line)
        if m and m.group(1) == "DisplayName":
            name = m.group(2).strip()
        elif m and name == "Pellomar":
            versions.append(m.group(2).strip())
    return versions


def processes(wine, image):
    """Linux pids of this prefix's Windows processes whose command line names
    `image`, the Windows service and its session agents left out."""
    ours = set(harness.prefix_pids(wine, r"pellomar\.exe --(service|agent)"))
    return [pid for pid in harness.prefix_pids(wine, rf"[\\/]{re.escape(image)}(\s|$)") if pid not in ours]


def install_for_logon(wine, msi):
    """The package with the launcher at logon, as a site without the service
    installs it (docs/deploy.md): the Run value chosen, the service stopped and
    disabled (`sc config Pellomar start= disabled`; Wine's sc has no config, so
    the Start value is written as it does)."""
    msiexec(wine, "/i", msi, "ADDLOCAL=Complete,RunAtLogon")
    r = wine.run("sc", "stop", "Pellomar")
    assert r.returncode == 0, r.stdout
    wine.reg_add(r"HKLM\System\CurrentControlSet\Services\Pellomar", "Start", "REG_DWORD", 4)


def logon(wine, port):
    """The Run value started as at logon, with the test's listen address added."""
    # Output to a file: a pipe would stay open in the started program (Wine
    # passes the Unix descriptors on), and reading it would never end.
    out = wine.prefix / f"logon-{port}.out"
    with open(out, "wb") as f:
        rc = wine.spawn(harness.FIXTURES / "deploy_logon.exe", "Pellomar", f"-l 127.0.0.1:{port}",
                        stdout=f).wait(timeout=60)
    assert rc == 0 and out.read_text().strip().isdigit(), out.read_text()
    wait_until(lambda: harness.listening(port), timeout=60, what="the service started at logon to listen")


def visible_windows(display):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True,
                       env=dict(os.environ, DISPLAY=display))
    return set(r.stdout.split())


def get_root(http, port):
    status, _, body = http.request(port, "GET", "/")
    return status, body


def test_the_package_installs_starts_at_logon_restarts_and_uninstalls_leaving_nothing(wine, http, packages):
    msi, src, _ = packages["older"]
    display = wine.display()
    install_for_logon(wine, msi)
    for name in ("pellomar.exe", "pellomar-start.exe"):
        assert sha256(installed(wine) / name) == sha256(src / name)
    assert run_value(wine) == r'"C:\Program Files\Pellomar\pellomar-start.exe"'

    before = visible_windows(display)
    port = harness.free_port()
    logon(wine, port)
    assert get_root(http, port) == (200, b"works")
    time.sleep(1)  # a console window would be up by now
    assert visible_windows(display) == before, "the launcher or the service showed a window"
    wait_until(lambda: 'GET      "/"' in log_text(wine), what="the request's entry in the log")
    log = log_text(wine)
    assert "pellomar-start: pellomar.exe started (process " in log
    assert re.search(r"^Pellomar, version:", log, re.M), "the banner is in the log"
    assert re.search(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d pellomar-start: starting C:\\Program Files\\Pellomar\\pellomar.exe",
                     log, re.M), log[:500]
    [service] = processes(wine, "pellomar.exe")

    # Ended from outside: back within 5 s, and the log says so.
    r = wine.run("taskkill", "/f", "/im", "pellomar.exe")
    assert r.returncode == 0, r.stdout
    killed = time.monotonic()
    wait_until(lambda: not Path(f"/proc/{service}").exists(), timeout=10, what="the service to end")
    wait_until(lambda: harness.listening(port), timeout=max(0.1, 5 - (time.monotonic() - killed)),
               interval=0.05, what="the service to answer again")
    assert get_root(http, port) == (200, b"works")
    assert "; restarting it in 1 s (restart 1 of at most 5 within 10 minutes)" in log_text(wine)

    # A second launcher in the same session ends by itself and leaves the one service.
    assert wine.spawn(installed(wine) / "pellomar-start.exe", "-l", f"127.0.0.1:{port}").wait(timeout=60) == 0
    assert "ended with status 0 again: it could not listen" in log_text(wine)
    assert len(processes(wine, "pellomar.exe")) == 1
    assert len(processes(wine, "pellomar-start.exe")) == 1
    assert get_root(http, port) == (200, b"works")

    msiexec(wine, "/x", msi)
    wait_until(lambda: not processes(wine, "pellomar.exe") and not processes(wine, "pellomar-start.exe"),
               timeout=10, what="the launcher and the service to end")
    assert not harness.listening(port)
    assert not installed(wine).exists()
    assert run_value(wine) is None
    assert products(wine) == []


def test_the_log_rotates_while_the_service_runs(wine, http):
    wine.warm()
    folder = log_dir(wine)
    folder.mkdir(parents=True)
    for n in (1, 2, 3):
        (folder / f"pellomar.{n}.log").write_text(f"generation {n}\n")
    port = harness.free_port()
    launcher = wine.spawn(LAUNCHER, "-l", f"127.0.0.1:{port}")
    wait_until(lambda: harness.listening(port), timeout=60, what="the service to listen")
    wait_until(lambda: "Pellomar, version:" in log_text(wine), what="the banner in the log")
    assert (folder / "pellomar.3.log").read_text() == "generation 3\n", "no rotation at start under the bound"

    # Someone else's lines bring the file just under 8 MiB; the next entry passes the bound.
    with open(folder / "pellomar.log", "ab") as f:
        f.write(b"filler line\n" * ((8 * 1024 * 1024 - f.tell()) // 12 - 1))
    assert get_root(http, port) == (200, b"works")
    wait_until(lambda: (folder / "pellomar.3.log").read_text() == "generation 2\n", what="the log to rotate")
    rotated = (folder / "pellomar.1.log").read_text()
    assert rotated.startswith("20") and 'GET      "/"' in rotated and rotated.endswith("\n")
    assert (folder / "pellomar.2.log").read_text() == "generation 1\n"
    assert not (folder / "pellomar.4.log").exists()

    # The launcher goes on writing in the new file.
    http.request(port, "GET", "/check/wininfo")
    wait_until(lambda: '"/check/wininfo"' in log_text(wine), what="the next entry in the new file")
    assert os.path.getsize(folder / "pellomar.log") < 4096
    assert launcher.poll() is None


def test_a_newer_package_replaces_the_older_and_ends_what_runs(wine, packages):
    old, _, _ = packages["older"]
    new, new_src, new_version = packages["newer"]
    wine.warm()
    install_for_logon(wine, old)
    port = harness.free_port()
    logon(wine, port)
    # The site names its features again, as it may.
    msiexec(wine, "/i", new, "ADDLOCAL=Complete,RunAtLogon")
    wait_until(lambda: not processes(wine, "pellomar.exe") and not processes(wine, "pellomar-start.exe"),
               timeout=10, what="the running launcher and service to end")
    assert products(wine) == [new_version]
    assert sha256(installed(wine) / "pellomar.exe") == sha256(new_src / "pellomar.exe")
    assert run_value(wine) == r'"C:\Program Files\Pellomar\pellomar-start.exe"'
    # The older package cannot go back over the newer.
    r = wine.run("msiexec", "/i", old, "/qn", timeout=180)
    assert r.returncode != 0
    assert products(wine) == [new_version]


def test_a_second_package_of_the_same_version_replaces_the_first_in_place(wine, packages):
    first, _, version = packages["newer"]
    second, second_src, _ = packages["again"]
    wine.warm()
    msiexec(wine, "/i", first)
    msiexec(wine, "/i", second)
    assert products(wine) == [version], "one product, never two beside each other"
    assert sha256(installed(wine) / "pellomar.exe") == sha256(second_src / "pellomar.exe")
    msiexec(wine, "/x", second)
    assert products(wine) == []
    assert not installed(wine).exists()


SERVICE_KEY = r"HKLM\System\CurrentControlSet\Services\Pellomar"


def start_type(wine):
    """The service's Start value: 2 automatic, 3 on demand, 4 disabled; None without a service."""
    r = wine.run("reg", "query", SERVICE_KEY, "/v", "Start")
    m = re.search(rb"Start\s+REG_DWORD\s+0x([0-9a-fA-F]+)", r.stdout)
    return int(m.group(1), 16) if m else None


def service_running(wine):
    return bool(harness.prefix_pids(wine, r"pellomar\.exe --service"))


def test_an_upgrade_keeps_the_sites_start_type_and_features(wine, packages):
    older, _, _ = packages["older"]
    newer, newer_src, newer_version = packages["newer"]
    again, again_src, _ = packages["again"]
    wine.warm()
    # A site without the service: the launcher at logon, the service disabled, in one install.
    msiexec(wine, "/i", older, "ADDLOCAL=Complete,RunAtLogon", "SERVICE_START=disabled")
    assert start_type(wine) == 4
    assert not service_running(wine), "a disabled service is not started by the install"
    assert run_value(wine) == r'"C:\Program Files\Pellomar\pellomar-start.exe"'

    # The newer package, installed as a rollout does, naming nothing: both choices kept.
    msiexec(wine, "/i", newer)
    assert products(wine) == [newer_version]
    assert sha256(installed(wine) / "pellomar.exe") == sha256(newer_src / "pellomar.exe")
    assert start_type(wine) == 4, "the update brought the automatic start back"
    assert not service_running(wine)
    assert run_value(wine) == r'"C:\Program Files\Pellomar\pellomar-start.exe"', "the chosen feature was dropped"

    # A start type set on the service itself (as `sc.exe config Pellomar start= demand`
    # does; Wine's sc has no config) is the one kept.
    wine.reg_add(SERVICE_KEY, "Start", "REG_DWORD", 3)
    msiexec(wine, "/i", again)
    assert start_type(wine) == 3
    assert sha256(installed(wine) / "pellomar.exe") == sha256(again_src / "pellomar.exe")
    assert not service_running(wine)

    # A value that is no start type is refused before anything changes.
    r = wine.run("msiexec", "/i", newer, "SERVICE_START=sometimes", "/qn", timeout=180)
    assert r.returncode != 0
    assert start_type(wine) == 3
    assert sha256(installed(wine) / "pellomar.exe") == sha256(again_src / "pellomar.exe")

    # Named on the command line, the property wins over what is installed.
    msiexec(wine, "/i", newer, "SERVICE_START=auto")
    assert start_type(wine) == 2
    assert products(wine) == [newer_version]
    msiexec(wine, "/x", newer)
    assert start_type(wine) is None and run_value(wine) is None and products(wine) == []


# The task schema's elements (Task Scheduler schema 1.2, Windows 7), per
# parent, as Microsoft documents them; leaf elements map to None.
TASK_NS = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"
TASK_SCHEMA = {
    "Task": {"RegistrationInfo", "Triggers", "Settings", "Data", "Principals", "Actions"},
    "RegistrationInfo": {"URI", "SecurityDescriptor", "Source", "Date", "Author", "Version", "Description",
                         "Documentation"},
    "Triggers": {"BootTrigger", "RegistrationTrigger", "IdleTrigger", "TimeTrigger", "EventTrigger", "LogonTrigger",
                 "SessionStateChangeTrigger", "CalendarTrigger"},
    "LogonTrigger": {"Enabled", "StartBoundary", "EndBoundary", "Repetition", "ExecutionTimeLimit", "Delay", "UserId"},
    "Principals": {"Principal"},
    "Principal": {"UserId", "GroupId", "LogonType", "RunLevel", "DisplayName", "ProcessTokenSidType",
                  "RequiredPrivileges"},
    "Settings": {"AllowStartOnDemand", "RestartOnFailure", "MultipleInstancesPolicy", "DisallowStartIfOnBatteries",
                 "StopIfGoingOnBatteries", "AllowHardTerminate", "StartWhenAvailable", "NetworkProfileName",
                 "RunOnlyIfNetworkAvailable", "WakeToRun", "Enabled", "Hidden", "DeleteExpiredTaskAfter",
                 "IdleSettings", "NetworkSettings", "ExecutionTimeLimit", "Priority", "RunOnlyIfIdle"},
    "IdleSettings": {"Duration", "WaitTimeout", "StopOnIdleEnd", "RestartOnIdle"},
    "Actions": {"Exec", "ComHandler", "SendEmail", "ShowMessage"},
    "Exec": {"Command", "Arguments", "WorkingDirectory"},
}


def test_the_elevated_task_definition_uses_only_the_documented_schema():
    import xml.etree.ElementTree as ET
    root = ET.parse(harness.ROOT / "deploy" / "pellomar-task.xml").getroot()
    assert root.tag == TASK_NS + "Task" and root.get("version") == "1.2"

    def walk(el):
        name = el.tag.removeprefix(TASK_NS)
        children = list(el)
        if children:
            assert name in TASK_SCHEMA, f"{name} has no children in the schema"
            for c in children:
                assert c.tag.startswith(TASK_NS), c.tag
                assert c.tag.removeprefix(TASK_NS) in TASK_SCHEMA[name], f"{c.tag} is not a child of {name}"
                walk(c)
    walk(root)
    text = {el.tag.removeprefix(TASK_NS): (el.text or "").strip() for el in root.iter()}
    assert text["GroupId"] == "S-1-5-32-545"
    assert text["RunLevel"] == "HighestAvailable"
    assert text["MultipleInstancesPolicy"] == "Parallel", "one instance per user who logs on"
    assert text["ExecutionTimeLimit"] == "PT0S", "no time limit"
    assert text["DisallowStartIfOnBatteries"] == text["StopIfGoingOnBatteries"] == "false"
    assert text["Command"] == r"%ProgramFiles%\Pellomar\pellomar-start.exe"
    principal = root.find(f"{TASK_NS}Principals/{TASK_NS}Principal")
    assert root.find(f"{TASK_NS}Actions").get("Context") == principal.get("id")
