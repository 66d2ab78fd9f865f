"""The harness itself: a probe fixture that fails is a failure of the test, at once."""
import pytest


@pytest.mark.parametrize("command, status", [
    ("echo once>>C:\\probe-runs.txt & echo half & exit 3", "status 0x3"),  # a failure status, with output
    ("echo once>>C:\\probe-runs.txt", "status 0x0"),  # success, but nothing printed
])
def test_a_failed_probe_is_an_error_and_runs_once(wine, command, status):
    with pytest.raises(RuntimeError, match="failed: " + status) as failure:
        wine.probe("cmd", "/c", command)
    assert "Wine's messages" in str(failure.value)
    runs = (wine.prefix / "drive_c" / "probe-runs.txt").read_text().split()
    assert runs == ["once"]
