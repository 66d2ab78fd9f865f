"""A short load run of the real pellomar.exe under Wine, beside the minimal
thread-per-connection server: keep-alive connections, heads stalled halfway,
open exam enters; the service keeps answering, and threads, handles and
memory return to their level once everything has closed. The long form is
`python3 -m bench.soak`."""
from tooling import load


def test_load_leaves_no_trace(wine, pellomar, http):
    ceiling_exe = load.build_ceiling()
    svc = pellomar(display=True)
    report = load.run(wine, svc, ceiling_exe, keepalive=200, stalled=50, enters=5, seconds=10, warmup=1)
    print(report.text())
    # A burst of new connections beside the held ones is served about as fast
    # as the minimal server serves it (generous: this machine is shared).
    assert report.burst_ratio <= 3.0, report.text()
    assert report.threads_after <= report.threads_before + 2, report.text()
    if report.handles_before is not None:
        assert report.handles_after <= report.handles_before + 5, report.text()
    assert report.fds_after <= report.fds_before + 2, report.text()
    assert report.rss_after_kib - report.rss_before_kib < 12 * 1024, report.text()
    assert http.request(svc.port, "GET", "/")[2] == b"works"
