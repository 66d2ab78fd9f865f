// The ceiling the service is measured against: a minimal thread-per-connection
// Winsock server that answers every request with the bytes pellomar sends for
// GET /. It keeps connections alive, reads 16 KiB at a time, parses nothing
// beyond the end of each head, logs nothing, and sets the same socket options
// as the service (SO_EXCLUSIVEADDRUSE on the listener, nothing on
// connections).
//   ceiling_server.exe PORT
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n\r\nworks";

DWORD WINAPI Serve(void* arg) {
  SOCKET s = reinterpret_cast<SOCKET>(arg);
  std::string pending;
  char buf[16384];
  for (;;) {
    int n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t end;
    bool failed = false;
    while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
      pending.erase(0, end + 4);
      if (::send(s, kAnswer, static_cast<int>(sizeof kAnswer - 1), 0) <= 0) {
        failed = true;
        break;
      }
    }
    if (failed) break;
  }
  ::shutdown(s, SD_SEND);
  ::closesocket(s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ceiling_server PORT\n");
    return 2;
  }
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL exclusive = TRUE;
  ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(std::atoi(argv[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, SOMAXCONN) != 0) {
    std::fprintf(stderr, "ceiling_server: cannot listen on %s\n", argv[1]);
    return 1;
  }
  for (;;) {
    SOCKET s = ::accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) continue;
    HANDLE t = ::CreateThread(nullptr, 0, Serve, reinterpret_cast<void*>(s), 0, nullptr);
    if (t) ::CloseHandle(t);
    else ::closesocket(s);
  }
}
