"""scripts/make_d.py, the "d" parameter made by hand: a key of any length but
the service's 12 bytes is refused, since RC4 would encipher with it and the
service would answer checkErr with nothing to say why."""
import subprocess
import sys
from pathlib import Path

import pytest

from tooling.cipher import rc4

ROOT = Path(__file__).resolve().parents[2]


def make_d(*args):
    return subprocess.run([sys.executable, str(ROOT / "scripts" / "make_d.py"), *args], capture_output=True, text=True)


def test_a_key_of_12_bytes_makes_d():
    r = make_d("tok", "https://exam.example", "--key", "0123456789ab")
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == rc4(b"0123456789ab", b"tok@https://exam.example").hex()


# 12 characters but 13 bytes: the key is counted in bytes, as the service's is.
@pytest.mark.parametrize("key, length", [("0123456789a", 11), ("0123456789abc", 13), ("", 0), ("0123456789aé", 13)])
def test_a_key_of_another_length_is_refused(key, length):
    r = make_d("tok", "https://exam.example", "--key", key)
    assert r.returncode != 0 and r.stdout == ""
    assert "must be 12 bytes" in r.stderr and f"--key is {length} bytes long" in r.stderr, r.stderr


def test_a_key_from_the_build_of_another_length_names_its_cache(tmp_path):
    (tmp_path / "CMakeCache.txt").write_text("PELLOMAR_EXAM_KEY:STRING=short\n")
    r = make_d("tok", "", "--build", str(tmp_path))
    assert r.returncode != 0 and r.stdout == ""
    assert str(tmp_path / "CMakeCache.txt") in r.stderr and "5 bytes long" in r.stderr, r.stderr
