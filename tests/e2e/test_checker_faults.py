"""Exam-server faults during the banned-list fetch end within the fetch
bound, and the service goes on: a failed TLS handshake is a fetch failure
("appErr"), and so is a connection reset in the middle of the body: the bytes
read until then are never taken for the list."""
import socket
import struct
import time

from test_checker_canenter import FETCH_TIMEOUT_S, ROUTE, setup  # noqa: F401 (setup is a fixture)


def fetch_fails_in_bound(client, base):
    start = time.monotonic()
    answer = client.check("t", base)
    took = time.monotonic() - start
    assert answer["result"] == "appErr", answer
    assert answer["msg"].startswith(f'Get "{base}/doexam/bannedapps": '), answer
    assert took <= FETCH_TIMEOUT_S + 5, took
    return answer


def test_a_connection_reset_in_the_middle_of_the_body(setup):
    svc, client, srv = setup()

    def reset_mid_body(handler):
        handler.send_response(200)
        handler.send_header("Content-Length", "4096")
        handler.end_headers()
        handler.wfile.write(b"a=b;" * 64)
        handler.wfile.flush()
        time.sleep(0.2)
        # An abortive close: the peer sees a reset, not an end of stream.
        handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        handler.connection.close()
        handler.close_connection = True

    srv.routes[ROUTE] = reset_mid_body
    fetch_fails_in_bound(client, srv.base)
    # Not cached: the next check fetches again, and the service goes on.
    srv.routes[ROUTE] = (200, b"a=b")
    assert client.check("t", srv.base)["result"] == "exam"
    assert len(srv.requests) == 2


def test_a_failed_tls_handshake(setup):
    svc, client, srv = setup()  # a plain HTTP server, called as https: the handshake fails
    srv.routes[ROUTE] = (200, b"a=b")
    fetch_fails_in_bound(client, f"https://localhost:{srv.port}")
    assert client.check("t", srv.base)["result"] == "exam"
