"""docs/build-release.md against what it describes: the hand-built production
command against the release preset, and the school's check as a block a
school pastes or saves."""
import json
import os
import re
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DOC = ROOT / "docs" / "build-release.md"


def test_the_hand_built_production_command_fixes_what_the_release_preset_fixes():
    presets = json.loads((ROOT / "CMakePresets.json").read_text())["configurePresets"]
    [release] = [p for p in presets if p["name"] == "release"]
    fixed = release["cacheVariables"]
    [command] = re.findall(r"^cmake -S \. -B build/win-release .*$", DOC.read_text(), re.M)
    given = dict(re.findall(r"-D(\w+)=(\S+)", command))
    assert {k: given.get(k) for k in fixed} == fixed
    count = {3: "three", 4: "four", 5: "five", 6: "six"}[len(fixed)]
    assert f"{count} settings the `release` preset fixes" in DOC.read_text().replace("\n", " ")


def school_block():
    return re.search(r"check_release\.sh runs the next block.*?\n```bash\n(.*?)^```", DOC.read_text(),
                     re.S | re.M).group(1)


def test_the_schools_check_ends_itself_not_the_shell_it_runs_in():
    block = school_block()
    env = {k: v for k, v in os.environ.items() if k not in ("vendor", "cert", "repo", "signer")}
    # Pasted: the shell reads on after the block's failure.
    r = subprocess.run(["bash", "-c", block + "\necho the shell reads on"], capture_output=True, text=True,
                       env=env, timeout=60)
    assert "vendor: export vendor first" in r.stderr, r.stderr
    assert r.stdout.strip() == "the shell reads on"
    # The values it names, as the text before it exports them.
    text = DOC.read_text()
    values = text[text.index("## How a school checks"):text.index("check_release.sh runs the next block")]
    exported = set(re.findall(r"^export (\w+)=", values, re.M))
    used = set(re.findall(r'"\$\{(\w+):\?export \1 first\}"', block))
    assert used == exported == {"vendor", "cert", "repo", "signer"}
