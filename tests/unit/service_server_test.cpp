// The HTTP layer over real loopback sockets: dispatch, redirects, not-found
// answers, limits, persistent connections, recovery and the request log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/output.h"
#include "service/recovery.h"
#include "service/server.h"

namespace {

// What the program wrote to its two output streams. The sink appends while tests read, so both
// strings are touched with mu held.
struct Captured {
  std::mutex mu;
  std::string out, err;
};

// A blocking HTTP client on one loopback connection. Bytes received beyond the current response
// stay in buf_, which lets a test send two requests at once and read the answers one by one. The
// object owns fd_ and closes it, so it must not be copied.
class Client {
 public:
  // Throws when nobody listens on the port; the suite's setup relies on that to find out when the
  // server is up.
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    // After ten seconds without data recv fails, so a missing answer ends in a failed check and
    // not in a hanging run.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { if (fd_ >= 0) ::close(fd_); }
  void Send(std::string_view data) {
    while (!data.empty()) {
      // One call may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return; otherwise SIGPIPE would end the test process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      // Giving up quietly is needed: the server may answer and close before it has taken in an
      // oversized request.
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Reads one response whose body length is given by Content-Length.
  std::string ReadResponse(bool headOnly = false) {
    size_t end;
    // If the connection ends before the head is complete, whatever came is returned, so a failed
    // comparison shows it.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return std::exchange(buf_, "");
    std::string head = buf_.substr(0, end + 4);
    size_t len = 0;
    std::smatch m;
    // The answer to HEAD announces a length without sending a body. Reading it with headOnly unset
    // would wait for 18 bytes that do not come.
    if (!headOnly && std::regex_search(head, m, std::regex("Content-Length: (\\d+)"))) len = std::stoul(m[1]);
    while (buf_.size() < end + 4 + len)
      if (!Fill()) break;
    std::string resp = buf_.substr(0, end + 4 + len);
    // Removes this response alone; the start of a following one may already be in the buffer.
    buf_.erase(0, resp.size());
    return resp;
  }
  // Reads until the peer closes or the receive timeout strikes. Meant for answers after which the
  // server is expected to close, including those without a Content-Length.
  std::string ReadAll() {
    while (Fill()) {}
    return std::exchange(buf_, "");
  }
  void Reset() {
    // Lingering switched on with a time of zero makes close send a reset instead of the normal
    // shutdown, which is how the tests play a client that vanishes.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    // Keeps the destructor from closing the same number again, which might by then belong to
    // another connection.
    fd_ = -1;
  }

 private:
  bool Fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    // End of stream, error and timeout all count as no more data.
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
};

// One server and one captured output serve every test of the suite. Tests therefore drain the
// output before they look at it, and many drain it again at the end so that their log entries do
// not turn up in the next test.
class ServerTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The objects made here are not deleted, because
  // the detached server thread keeps using them until the process ends.
  static void SetUpTestSuite() {
    captured_ = new Captured;
    // From here on the program's output lands in captured_, where Out() and Err() fetch it.
    base::SetSinkForTest([](base::Stream s, std::string_view bytes) {
      std::lock_guard lock(captured_->mu);
      (s == base::Stream::Out ? captured_->out : captured_->err).append(bytes);
    });
    router_ = new service::Router;
    router_->GET("/", [](service::Context& c) { c.String("works"); });
    auto check = router_->Group("/check");
    check.GET("/canenter", [](service::Context& c) {
      c.JSON({{"status", std::string("ok")}, {"result", c.Query("d")}});
    });
    // Body::Keep asks for the body to be held for the handler. The next route goes without it and
    // so sees a body of 0 bytes whatever was sent.
    check.POST("/form", [](service::Context& c) { c.JSON({{"pids", c.PostForm("pids")}}); }, service::Body::Keep);
    check.POST("/count", [](service::Context& c) {
      // Counts real runs of the handler, which tells a refusal before routing from one after it.
      ++handled_;
      c.JSON({{"body", static_cast<double>(c.Req().body.size())}});
    });
    auto exam = router_->Group("/exam");
    exam.POST("/enter", [](service::Context&) {});
    exam.GET("/boom", [](service::Context&) { throw std::runtime_error("handler exploded"); });
    // The handler itself is sound; the encoder throws on the NaN.
    exam.GET("/nan", [](service::Context& c) { c.JSON({{"mem", std::nan("")}}); });
    exam.GET("/late", [](service::Context& c) {
      c.String("early");
      throw std::runtime_error("failed after its reply");
    });
    exam.GET("/quiet", [](service::Context&) {
      // A handshake with the test: this flag says the handler is running, and the release flag
      // holds it until the client has reset the connection. The answer is thus written to a peer
      // already gone.
      quietStarted_ = true;
      while (!quietRelease_) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the client resets meanwhile
    });
    exam.GET("/big", [](service::Context& c) {
      bigStarted_ = true;
      while (!bigRelease_) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the client resets meanwhile
      c.String(std::string(16 << 20, 'x'));
    });
    // The one host and the one origin that the guard tests expect to pass in addition to loopback.
    server_ = new service::Server(*router_, service::GuardSettings::FromLists("exam.local", "https://exam.example"));
    // Find a free port, then serve on it for the rest of the run.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which asks the system for a free one; getsockname then writes the
    // chosen number back into this structure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::close(probe);
    // ListenAndServe is expected to block for the whole run, so it gets a thread of its own that
    // nobody joins.
    std::thread([] { server_->ListenAndServe("127.0.0.1:" + std::to_string(port_)); }).detach();
    // Tries to connect up to 200 times, 10 ms apart, so about two seconds. The first success
    // returns; that connection closes without having sent anything.
    for (int i = 0; i < 200; ++i) {
      try {
        Client c(port_);
        return;
      } catch (...) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  static std::string Out() {
    // Flush before locking: the sink takes the same mutex, so flushing with it held could block
    // for good.
    base::FlushOutput();
    std::lock_guard lock(captured_->mu);
    // Hands over the text and leaves the string empty, so each piece of output is seen by one
    // call.
    return std::exchange(captured_->out, "");
  }
  static std::string Err() {
    base::FlushOutput();
    std::lock_guard lock(captured_->mu);
    return std::exchange(captured_->err, "");
  }
  // Output up to and including the line that holds the needle (the log entry
  // of a request is written just after its answer has been sent).
  static std::string WaitOut(const std::string& needle) {
    std::string got;
    // Polls for about two seconds and returns everything drained so far even if the needle is
    // missing; the caller's own check then fails with the text at hand. A needle split over two
    // drains is found too, as the search covers the sum.
    for (int i = 0; i < 200 && got.find(needle) == std::string::npos; ++i) {
      got += Out();
      if (got.find(needle) == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }
  // Waits up to 10 s for a flag a handler sets; false when it never came.
  static bool Eventually(const std::atomic<bool>& flag) {
    for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return flag;
  }
  static std::string Exchange(const std::string& request, bool headOnly = false) {
    // Each exchange uses a fresh connection, closed on return.
    Client c(port_);
    c.Send(request);
    return c.ReadResponse(headOnly);
  }

  static inline Captured* captured_;
  static inline service::Router* router_;
  static inline service::Server* server_;
  static inline int port_;
  // These flags go from false to true once and are not set back, so each of the two waiting routes
  // can play its part just once in a process.
  static inline std::atomic<bool> bigStarted_{false}, bigRelease_{false};
  static inline std::atomic<bool> quietStarted_{false}, quietRelease_{false};
  static inline std::atomic<int> handled_{0};
};

TEST_F(ServerTest, RootAnswersWorksAndIsLogged) {
  Out();
  EXPECT_EQ(Exchange("GET /?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n\r\nworks");
  std::string log = WaitOut("\n");
  // The latency differs from run to run, so the pattern accepts a varying number of spaces before
  // it; the other columns are fixed.
  EXPECT_TRUE(std::regex_match(
      log, std::regex(R"(\[PELLOMAR\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 200 \| {1,12}\S+ \|       127\.0\.0\.1 \| GET      "/\?x=1"\n)")))
      << log;
}

TEST_F(ServerTest, NotFoundForEveryPathOrMethodWithoutRoute) {
  Out();
  // Each row misses a route by one detail: the method, the case of a letter, or a doubled slash.
  // GET on "/" does not answer HEAD, and two slashes at the end are not redirected as one is.
  const char* requests[] = {"HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",           "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                            "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",            "POST /check/canenter HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                            "GET /exam/enter HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",  "GET /Check/canenter HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                            "GET //check/canenter HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET /check/canenter// HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"};
  for (const char* r : requests) {
    bool head = std::string_view(r).starts_with("HEAD");
    std::string resp = Exchange(r, head);
    EXPECT_EQ(resp, std::string("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n\r\n") +
                        (head ? "" : "404 page not found"))
        << r;
  }
  // Waits for the entry of the last request, then expects one line for each of the eight.
  std::string log = WaitOut("GET      \"/check/canenter//\"");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 8) << log;
  EXPECT_NE(log.find("| 404 |"), std::string::npos);
  EXPECT_NE(log.find("HEAD     \"/\""), std::string::npos);
}

TEST_F(ServerTest, TrailingSlashRedirectsKeepTheQueryAndAreNotLogged) {
  Out();
  // Location carries the query as sent, while the link in the page has &, < and > escaped. The
  // length of 74 counts the escaped text and both line ends.
  EXPECT_EQ(Exchange("GET /check/canenter/?d=a%26b&x=<1> HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /check/canenter?d=a%26b&x=<1>\r\n"
            "Content-Type: text/html; charset=utf-8\r\nContent-Length: 74\r\n\r\n"
            "<a href=\"/check/canenter?d=a%26b&amp;x=&lt;1&gt;\">Moved Permanently</a>.\n\n");
  // A POST gets 307, which tells the client to repeat the same method and body; after a 301 many
  // clients would switch to GET.
  EXPECT_EQ(Exchange("POST /exam/enter/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"),
            "HTTP/1.1 307 Temporary Redirect\r\nLocation: /exam/enter\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(Out(), "");
}

TEST_F(ServerTest, DecodedPathQueryAndEmptyAnswer) {
  // The escape %63 is "c", so the route is matched on the decoded path. In the query, %41+b
  // becomes "A b".
  EXPECT_EQ(Exchange("GET /check/%63anenter?d=%41+b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 30\r\n\r\n"
            R"({"result":"A b","status":"ok"})");
  EXPECT_EQ(Exchange("POST /exam/enter HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  std::string body = "pids=1,2&pids=3";
  // PostForm looks at the body alone: the 9 in the query is ignored, and the first of the two body
  // fields wins.
  EXPECT_EQ(Exchange("POST /check/form?pids=9 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 14\r\n\r\n"
            R"({"pids":"1,2"})");
  Out();
}

TEST_F(ServerTest, PersistentConnectionsForBothVersions) {
  Client c11(port_);
  // Both requests go out in one write, so the server must keep the second while it answers the
  // first.
  c11.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(c11.ReadResponse().find("works"), std::string::npos);
  EXPECT_NE(c11.ReadResponse().find("works"), std::string::npos);

  Client c10(port_);
  // HTTP/1.0 closes by default. The first request asks to stay open and is told so in the answer;
  // the second does not, so ReadAll sees the connection end.
  c10.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  std::string first = c10.ReadResponse();
  EXPECT_EQ(first, "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: keep-alive\r\n"
                   "Content-Length: 5\r\n\r\nworks");
  c10.Send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(c10.ReadAll(), "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n\r\nworks");
  Out();
}

TEST_F(ServerTest, HeadLimitAndMalformedRequests) {
  // The head may take up to 1 MiB + 4096 bytes in all, in as few or as many
  // lines as the client likes.
  auto head = [](int fields, size_t size) {
    std::string h = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < fields; ++i) h += "X-F" + std::to_string(i) + ": " + std::string(size, 'a') + "\r\n";
    return h + "\r\n";
  };
  // The limit is 1048576 + 4096 = 1052672 bytes. Twenty fields of 50000 come to about 1000000 and
  // pass; the 25 fields below reach 1250000 and do not.
  EXPECT_NE(Exchange(head(20, 50000)).find("200 OK"), std::string::npos);
  EXPECT_NE(Exchange(head(1, 70000)).find("200 OK"), std::string::npos);
  EXPECT_NE(Exchange(head(1, 1000000)).find("200 OK"), std::string::npos);
  for (const std::string& big : {head(25, 50000), head(1, (1 << 20) + 8192)}) {
    Client c(port_);
    c.Send(big);
    EXPECT_EQ(c.ReadAll().substr(0, 45), "HTTP/1.1 431 Request Header Fields Too Large\r");
  }
  // In turn: no request line, an unknown version, a broken escape in the path, and a target that
  // does not start with a slash.
  for (const char* bad : {"GARBAGE\r\n\r\n", "GET / HTTP/9.9\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                          "GET nopath HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}) {
    Client b(port_);
    b.Send(bad);
    EXPECT_EQ(b.ReadAll().substr(0, 24), "HTTP/1.1 400 Bad Request") << bad;
  }
  Out();
}

TEST_F(ServerTest, HandlerFailuresAnswer500AndServingGoesOn) {
  Out();
  Err();
  EXPECT_EQ(Exchange("GET /exam/boom HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
  // Read without waiting, so the report has to be written before the 500 answer is sent.
  std::string err = Err();
  EXPECT_TRUE(err.starts_with("\n\n\x1b[31m")) << err;
  EXPECT_NE(err.find("[Recovery] "), std::string::npos);
  EXPECT_NE(err.find("\nhandler exploded\n"), std::string::npos);
  // Stack frames are printed as a place followed by an address, and this looks for the start of
  // such an address.
  EXPECT_NE(err.find(" (0x"), std::string::npos) << "no stack frame: " << err;
  EXPECT_TRUE(err.ends_with("\x1b[0m\n"));
  EXPECT_NE(WaitOut("| 500 |").find("| 500 |"), std::string::npos);

  // A reply that cannot be encoded keeps the JSON content type it had set.
  EXPECT_EQ(Exchange("GET /exam/nan HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 0\r\n\r\n");
  EXPECT_NE(Err().find("[Recovery]"), std::string::npos);

  // A handler that fails after its reply: the client gets that reply, the
  // log entry the failure.
  Out();
  EXPECT_EQ(Exchange("GET /exam/late HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n\r\nearly");
  // The client saw 200 but the entry says 500: the log follows the handler's outcome, not the
  // status sent.
  EXPECT_NE(WaitOut("\"/exam/late\"").find("| 500 |"), std::string::npos);
  EXPECT_NE(Err().find("\nfailed after its reply\n"), std::string::npos);
  EXPECT_NE(Exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("works"), std::string::npos);
  Out();
}

TEST_F(ServerTest, ClientGoneWhileWritingIsRecordedNotReported) {
  Out();
  Err();
  {
    Client c(port_);
    c.Send("GET /exam/big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The order matters: wait until the handler runs, reset, then release it. Releasing first
    // could let the answer go out to a live client.
    const bool started = Eventually(bigStarted_);
    c.Reset();
    // Set before the assertion, which leaves the test at once; otherwise the handler's thread
    // would go on sleeping in its loop.
    bigRelease_ = true;
    ASSERT_TRUE(started) << "the handler never ran";
  }
  std::string log = WaitOut("Error #01");
  // The entry keeps the handler's status, and the failed write is added below it as an error line.
  EXPECT_NE(log.find("| 200 |"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\nError #01: write tcp 127\\.0\\.0\\.1:\\d+->127\\.0\\.0\\.1:\\d+: .+\n")))
      << log;
  std::string err = Err();
  // Standard error gets the short report with the request head, not the one for a failed handler.
  EXPECT_EQ(err.find("[Recovery]"), std::string::npos) << err;
  EXPECT_NE(err.find("GET /exam/big HTTP/1.1\r\nHost: 127.0.0.1\r\n"), std::string::npos) << err;
}

TEST_F(ServerTest, HangingConnectionsBlockNothing) {
  // Keeps the fifty connections open until the test ends. Each has sent half a header line and
  // leaves the server waiting for the rest.
  std::vector<std::unique_ptr<Client>> hanging;
  for (int i = 0; i < 50; ++i) {
    hanging.push_back(std::make_unique<Client>(port_));
    hanging.back()->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Never: ");
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_NE(Exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("works"), std::string::npos);
  // Five seconds is well above a loopback exchange and below the client's own ten-second timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  Out();
}

// The table pellomar.exe runs under Wine too (tests/e2e/test_security.py).
TEST_F(ServerTest, HostValuesTable) {
  std::ifstream table(std::filesystem::path(__FILE__).parent_path() / "host_values.txt");
  ASSERT_TRUE(table) << "host_values.txt beside " << __FILE__;
  int cases = 0;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string host, status;
    // Each line holds a host and the expected status, split at white space. Blank lines and those
    // starting with "#" are skipped.
    if (!(fields >> host >> status) || host.starts_with('#')) continue;
    ++cases;
    std::string resp = Exchange("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    // The status follows the nine characters of "HTTP/1.1 ". An answer shorter than that makes
    // substr throw, which fails the test as well.
    EXPECT_EQ(resp.substr(9, 3), status) << host << "\n" << resp;
  }
  // Without this a table cut short or left empty would pass unnoticed.
  EXPECT_GT(cases, 40);
  Out();
}

TEST_F(ServerTest, GuardRefusesForeignRequestsBeforeRouting) {
  Out();
  struct Case {
    std::string head;
    std::string status;
  } cases[] = {
      {"Host: evil.example", "403"},
      {"Host: localhost.evil.example:50360", "403"},
      {"Host: 127.0.0.1\r\nOrigin: https://evil.example", "403"},
      {"Host: 127.0.0.1\r\nOrigin: null", "403"},
      {"Host: 127.0.0.1\r\nOrigin: http://localhost.evil.example", "403"},
      {"Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site", "403"},
      {"Host: 127.0.0.1:1\r\nOrigin: http://localhost:3000", "200"},
      {"Host: [::1]:50360\r\nOrigin: https://exam.example", "200"},
      {"Host: exam.local", "200"},
      {"Host: 127.0.0.1\r\nSec-Fetch-Site: same-origin", "200"},
      {"Host: 127.0.0.1\r\nSec-Fetch-Site: none", "200"},
  };
  for (const Case& c : cases) {
    // Taken anew for each row, since the counter runs on through the whole suite.
    int before = handled_;
    // A form post as any page can send it: no preflight, a body the handler would read.
    std::string resp = Exchange("POST /check/count HTTP/1.1\r\n" + c.head +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 6\r\n\r\npids=1");
    EXPECT_EQ(resp.substr(9, 3), c.status) << c.head << "\n" << resp;
    // The status alone would not show that the handler was kept from running; the counter does.
    EXPECT_EQ(handled_ - before, c.status == "200" ? 1 : 0) << c.head;
    if (c.status == "403") {
      EXPECT_EQ(resp, "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                      "Content-Length: 13\r\n\r\n403 Forbidden");
    }
  }
  // Refused requests are logged with the reason, so an operator sees who was turned away.
  std::string log = WaitOut("Error #01: refused: cross-site request (Sec-Fetch-Site: cross-site)\n");
  EXPECT_NE(log.find("| 403 |"), std::string::npos) << log;
  EXPECT_NE(log.find("\nError #01: refused: foreign host \"evil.example\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nError #01: refused: foreign origin \"null\"\n"), std::string::npos) << log;
  // Not found and redirects are refused as well: the guard comes before routing.
  EXPECT_NE(Exchange("GET /nowhere HTTP/1.1\r\nHost: evil.example\r\n\r\n").find("403 Forbidden"), std::string::npos);
  EXPECT_NE(Exchange("GET /check/canenter/ HTTP/1.1\r\nHost: evil.example\r\n\r\n").find("403 Forbidden"),
            std::string::npos);
  // HTTP/1.1 needs exactly one valid Host; such refusals stay unlogged.
  Out();
  for (const char* bad : {"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
                          "GET / HTTP/1.1\r\nHost: [::1\r\n\r\n"}) {
    Client c(port_);
    c.Send(bad);
    EXPECT_EQ(c.ReadAll().substr(0, 24), "HTTP/1.1 400 Bad Request") << bad;
  }
  // HTTP/1.0 may leave out Host. This request is logged, so the next line has an entry to wait for
  // before it checks that none of the 400 answers left one.
  EXPECT_NE(Exchange("GET / HTTP/1.0\r\n\r\n").find("works"), std::string::npos);
  EXPECT_EQ(WaitOut("GET      \"/\"").find("| 400 |"), std::string::npos);
}

TEST_F(ServerTest, BodiesAreCappedAndUnreadBodiesDropped) {
  Out();
  // The extra text must consist of complete header lines, each with its line end, as it is pasted
  // in before Content-Length.
  auto post = [](const std::string& path, const std::string& extra, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
           extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // A length over the cap is refused before any of the body is read, and
  // without a 100 Continue.
  for (std::string path : {"/", "/check/form"}) {
    Client c(port_);
    // Announces 2 GiB and sends none of it. The answer has to come from the header alone, and for
    // "/", which has no POST route, it is 413 and not 404.
    c.Send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 2147483648\r\n\r\n");
    EXPECT_EQ(c.ReadAll(), "HTTP/1.1 413 Content Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                           "Connection: close\r\n\r\n413 Content Too Large")
        << path;
  }
  // Under the cap: the form still reads its field behind a large pad, and a
  // route that reads no body never holds one.
  std::string pad(9 << 20, 'x');
  EXPECT_NE(Exchange(post("/check/form", "", "pids=42&pad=" + pad)).find(R"({"pids":"42"})"), std::string::npos);
  EXPECT_NE(Exchange(post("/check/count", "", "pad=" + pad)).find(R"({"body":0})"), std::string::npos);
  {
    Client c(port_);  // dropped bodies keep the connection usable
    // If the unread 9 MiB were left in the stream, they would be taken for the start of the next
    // request.
    c.Send(post("/", "", pad) + "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(c.ReadResponse().find("404 page not found"), std::string::npos);
    EXPECT_NE(c.ReadResponse().find("works"), std::string::npos);
  }
  // A chunked body is cut off with 413 once it passes the cap.
  for (std::string path : {"/", "/check/form"}) {
    Client c(port_);
    c.Send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Chunk sizes are hexadecimal: 100000 is 1048576 bytes, matching the string behind it. No
    // closing chunk is sent, so the answer cannot come from reaching the body's end.
    std::string chunk = "100000\r\n" + std::string(0x100000, 'y') + "\r\n";
    for (int i = 0; i < 11; ++i) c.Send(chunk);
    EXPECT_EQ(c.ReadAll().substr(0, 30), "HTTP/1.1 413 Content Too Large") << path;
  }
  Out();
}

// Faults that no request log entry shows are logged, one line each: the
// failed write of an answer the layer made after the handler (here the empty
// answer) and a read cut off by a reset. The entry itself stays as it was.
TEST_F(ServerTest, ConnectionFaultsAreLoggedOnce) {
  Out();
  Err();
  {
    Client c(port_);
    // The handler of this route makes no answer, so the write that fails is the layer's own, after
    // the release.
    c.Send("GET /exam/quiet HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const bool started = Eventually(quietStarted_);
    c.Reset();
    quietRelease_ = true;
    ASSERT_TRUE(started) << "the handler never ran";
  }
  std::string log = WaitOut("\"/exam/quiet\"");
  EXPECT_NE(log.find("| 200 |"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("\"/exam/quiet\"\n")) << "no private error: " << log;
  std::string err = Err();
  // Matches the whole text, so a second line or a recovery report beside the expected one would
  // fail.
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: write tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: .+\n)")))
      << err;

  {
    Client c(port_);
    c.Send("GET / HTTP/1.1\r\nHost: 127.");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the server waits in its read
    c.Reset();
  }
  // No log entry marks this fault, so the error output itself is polled, for up to about two
  // seconds.
  for (int i = 0; i < 200 && err.find("http: read tcp") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    err += Err();
  }
  EXPECT_TRUE(std::regex_search(err, std::regex(R"( http: read tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: .+\n)"))) << err;
  EXPECT_EQ(Out(), "");  // an unread request has no entry

  // A peer that closes between requests is no fault.
  { Client c(port_); }
  // A full exchange after the silent close gives the server time to notice it before the error
  // output is checked.
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("HTTP/1.1 200"), 0u);
  WaitOut("\n");
  EXPECT_EQ(Err(), "");
}

// A failed write of the handler's own answer that is not the client going
// away is a failure like a handler's: the report, and status 500 in the log
// entry; the answer made stays as it was.
TEST_F(ServerTest, OtherWriteFailuresAreHandlerFailures) {
  Err();
  service::Request req;
  req.method = "GET";
  req.target = req.path = "/check/canenter";
  // The context works on a hand-made request without a connection, so the failure can be passed in
  // directly; the final false says the client did not go away.
  service::Context ctx(req);
  ctx.JSON({{"status", std::string("ok")}});
  service::SettleWriteFailure(ctx, "write tcp a->b: it broke", false);
  // Two statuses are kept apart: the context's, which the log shows, turns to 500, while the
  // answer already made stays at 200.
  EXPECT_EQ(ctx.Status(), 500);
  EXPECT_EQ(ctx.Made()->status, 200);
  // The error list stays empty, unlike when the client is gone and the write error is listed under
  // the entry.
  EXPECT_TRUE(ctx.Errors().empty());
  std::string err = Err();
  EXPECT_NE(err.find("[Recovery] "), std::string::npos) << err;
  EXPECT_NE(err.find("\nwrite tcp a->b: it broke\n"), std::string::npos) << err;
}

// The listening address and the kinds of socket errors.
TEST(Listener, AddressFormsAndErrorKinds) {
  std::string host, port;
  // Host and port are filled in by the call. Brackets around an IPv6 address are removed, and an
  // empty host is accepted.
  ASSERT_TRUE(service::SplitListenAddress("127.0.0.1:50360", host, port));
  EXPECT_EQ(host + "|" + port, "127.0.0.1|50360");
  ASSERT_TRUE(service::SplitListenAddress("[::1]:8080", host, port));
  EXPECT_EQ(host + "|" + port, "::1|8080");
  ASSERT_TRUE(service::SplitListenAddress(":9", host, port));
  EXPECT_EQ(host + "|" + port, "|9");
  // Without a colon there is no port to split off, and an IPv6 address without brackets leaves
  // open which colon starts the port.
  EXPECT_FALSE(service::SplitListenAddress("127.0.0.1", host, port));
  EXPECT_FALSE(service::SplitListenAddress("::1:80", host, port));
  // A port is digits only, 0 to 65535 (0, or none, is any free port).
  for (const char* ok : {"127.0.0.1:0", "127.0.0.1:65535", "127.0.0.1:", "127.0.0.1:00080"})
    EXPECT_TRUE(service::SplitListenAddress(ok, host, port)) << ok;
  // The last number is 2^64 + 80. A parser that let 64 bits wrap would read it as port 80.
  for (const char* bad : {"127.0.0.1:99999", "127.0.0.1:65536", "127.0.0.1:+80", "127.0.0.1:-1", "127.0.0.1: 80",
                          "127.0.0.1:80a", "127.0.0.1:0x50", "127.0.0.1:18446744073709551696"})
    EXPECT_FALSE(service::SplitListenAddress(bad, host, port)) << bad;

  // Running out of descriptors or buffers, or a peer that left before being accepted, passes by
  // itself. The errors in the next loop mean the listening socket is unusable, so trying again
  // would not help.
  for (int e : {EMFILE, ENFILE, ENOBUFS, ECONNABORTED, ECONNRESET})
    EXPECT_TRUE(service::IsTemporaryAcceptError(std::error_code(e, std::system_category()))) << e;
  for (int e : {EBADF, EINVAL, ENOTSOCK})
    EXPECT_FALSE(service::IsTemporaryAcceptError(std::error_code(e, std::system_category()))) << e;
  for (int e : {EPIPE, ECONNRESET, ECONNABORTED})
    EXPECT_TRUE(service::IsClientGoneError(std::error_code(e, std::system_category()))) << e;
  // A timed-out write does not count as the client having gone, unlike a broken pipe or a reset.
  EXPECT_FALSE(service::IsClientGoneError(std::error_code(ETIMEDOUT, std::system_category())));
}

}  // namespace
