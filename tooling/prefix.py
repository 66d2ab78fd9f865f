"""Wine prefixes: made with wineboot, and, as on a physical console, the
console session recorded in the registry (GlassSessionId), so the service's
remote-session probe sees a local session.

  python3 -m tooling.prefix DIR [--console-session N]    (from the repository root)
"""
import argparse
import os
import subprocess
from pathlib import Path

TERMINAL_SERVER_KEY = r"HKLM\SYSTEM\CurrentControlSet\Control\Terminal Server"
# Wine's own debug channels stay quiet unless the caller asks for some; no Mono or Gecko installer.
BASE_ENV = {
    "WINEDEBUG": os.environ.get("WINEDEBUG", "-all"),
    "WINEDLLOVERRIDES": "mscoree,mshtml=",
    "LANG": "C.UTF-8",
}


def env_for(prefix):
    return dict(os.environ, **BASE_ENV, WINEPREFIX=str(prefix))


def seed_console_session(env, session=1):
    """Records SESSION as the console session (Wine runs its desktop programs in session 1)."""
    r = subprocess.run(["wine", "reg", "add", TERMINAL_SERVER_KEY, "/v", "GlassSessionId", "/t", "REG_DWORD",
                        "/d", str(session), "/f"], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError(f"reg add GlassSessionId failed with status {r.returncode}: {r.stderr[-2000:]!r}")


def make(prefix, console_session=None):
    """Makes the Wine prefix PREFIX and waits until its wineserver has ended."""
    Path(prefix).mkdir(parents=True, exist_ok=True)
    env = env_for(prefix)
    subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    if console_session is not None:
        seed_console_session(env, console_session)
    subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=120)


def main():
    ap = argparse.ArgumentParser(description="Makes a Wine prefix.")
    ap.add_argument("prefix", type=Path)
    ap.add_argument("--console-session", type=int, help="record this console session (1 as on a physical console)")
    a = ap.parse_args()
    make(a.prefix, a.console_session)


if __name__ == "__main__":
    main()
