// Banned-application list source: the exam server's list, fetched over HTTPS
// (plain HTTP only from a loopback host or a host the administrator names in
// HttpHosts) and kept for 1800 seconds per exam server.
#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"
#include "checker/checks.h"
#include "checker/text.h"
#include "checker/url.h"
#include "base/output.h"

namespace checker {

namespace {

constexpr int kMaxRequests = 10;  // redirects are followed while fewer requests were sent
// A list is a few kilobytes; a body past this bound is a failed fetch, so an
// exam server that sends without end cannot fill the desktop's memory before
// the fetch time limit runs out.
constexpr std::size_t kMaxListBytes = 16u << 20;

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether a member name is "status" or "error", letter case aside (the long
// s U+017F folds to "s" like in other case-insensitive name matching).
bool IsWatchedName(const std::string& name) {
  std::string lower = ToLowerUtf8(name), folded;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (lower.compare(i, 2, "\xC5\xBF") == 0) {
      folded += 's';
      ++i;
    } else {
      folded += lower[i];
    }
  }
  return folded == "status" || folded == "error";
}

// Accepts exactly: null, or an object whose "status" and "error" members
// (any letter case, every occurrence) hold strings or null.
class ErrorAnswerSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Value(Kind::Null); }
  bool boolean(bool) override { return Value(Kind::Other); }
  bool number_integer(number_integer_t) override { return Value(Kind::Other); }
  bool number_unsigned(number_unsigned_t) override { return Value(Kind::Other); }
  bool number_float(number_float_t, const string_t&) override { return Value(Kind::Other); }
  bool string(string_t&) override { return Value(Kind::String); }
  bool binary(binary_t&) override { return Value(Kind::Other); }
  bool start_object(std::size_t) override {
    bool ok = Value(depth_ == 0 ? Kind::Null : Kind::Other);  // an object is welcome at the top only
    ++depth_;
    return ok;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) watched_ = IsWatchedName(name);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    bool ok = Value(Kind::Other);
    ++depth_;
    return ok;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { Null, String, Other };
  bool Value(Kind kind) {
    if (depth_ == 0) return kind == Kind::Null;  // the top value: null or an object
    if (depth_ == 1 && watched_) {
      watched_ = false;
      return kind == Kind::Null || kind == Kind::String;
    }
    return true;
  }
  int depth_ = 0;
  bool watched_ = false;
};

// Why an answer's body is not whole, if it is not: reading it failed (the
// connection was reset), or it ended before the length its Content-Length
// gives. A body without a length that ends normally is whole.
std::optional<std::string> CutOff(System& sys, const HttpAnswer& answer) {
  if (answer.readError) return "the answer's body was cut off: " + HttpErrorText(sys, answer.readError);
  std::string_view length = base::TrimBlanks(answer.contentLength);
  // No length (or none WinHTTP would have read either): the body ends with the connection.
  if (length.size() > 19) return std::nullopt;
  const std::optional<std::uint64_t> parsed = base::ParseUnsigned<std::uint64_t>(length);
  if (!parsed) return std::nullopt;
  const std::uint64_t expected = *parsed;
  if (answer.body.size() >= expected) return std::nullopt;
  return "the answer's body ended after " + std::to_string(answer.body.size()) + " of the " + std::to_string(expected) +
         " bytes its Content-Length gives";
}

// A failure this close to the deadline is the fetch time limit running out:
// the system's own timeouts are set to what is left, and end a little early.
constexpr auto kDeadlineSlack = std::chrono::milliseconds(50);

bool PastDeadline(System& sys, std::chrono::steady_clock::time_point deadline) {
  return sys.SteadyNow() >= deadline - kDeadlineSlack;
}

// Why a hop failed, by its WinHTTP error code and when it failed.
std::string HopFailureText(System& sys, std::uint32_t code, std::chrono::steady_clock::time_point deadline) {
  if (code == kWinHttpTimeout && PastDeadline(sys, deadline)) {
    return "the fetch time limit ran out before the answer was complete";
  }
  return HttpErrorText(sys, code);
}

std::string FetchError(std::string_view op, std::string_view url, std::string_view cause) {
  return std::string(op) + " \"" + WithoutQuery(url) + "\": " + std::string(cause);
}

// GET with redirects followed here, so each hop picks its own proxy and an
// error names the hop that failed. Every error text leaves out the query.
// With machineProxy (the Windows service), no user's proxy variables are
// read: each hop goes through the machine's WinHTTP proxy setting.
// Plain http reaches a host off this machine only when the machine value
// HttpHosts names it, read from HKLM at each fetch that needs it.
Result<std::string> Fetch(System& sys, const Settings& settings, const std::string& tmpUrl, FetchTrace* trace) {
  const std::chrono::seconds timeout = settings.fetchTimeout;
  const bool machineProxy = settings.machineProxy;
  auto url = ParseUrl(tmpUrl);
  if (!url) return Fail(FetchError("parse", tmpUrl, url.error().text));
  std::optional<std::vector<std::string>> httpHosts;
  auto listed = [&](const Url& u) {
    if (!httpHosts) httpHosts = settings.overrides ? HttpHostsFrom(settings.overrides(kHttpHostsValue))
                                                   : std::vector<std::string>();
    return HostListed(u, *httpHosts);
  };

  const auto deadline = sys.SteadyNow() + timeout;
  for (int sent = 0;;) {
    std::string current = url->ToString();
    if (trace) *trace = {WithoutQuery(current), 0, 0};
    auto fail = [&](std::string_view cause) { return Fail(FetchError("Get", current, cause)); };
    if (url->scheme != "http" && url->scheme != "https") {
      return fail("unsupported protocol scheme \"" + url->scheme + "\"");
    }
    if (url->HostName().empty()) return fail("no Host in request URL");
    std::string port = url->EffectivePort();
    const std::optional<std::uint16_t> portNumber =
        port.size() > 5 ? std::optional<std::uint16_t>() : base::ParseUnsigned<std::uint16_t>(port);
    if (!portNumber) return fail("invalid port \":" + port + "\"");
    // Anyone on the path of a plain HTTP hop could rewrite the list; only a
    // server on this machine (the test servers), or one the administrator
    // named, is reached without TLS.
    if (url->scheme == "http" && PlaceOf(*url) != HostPlace::Loopback) {
      if (!listed(*url)) {
        return fail("refused the scheme \"http\": the list is fetched only over https (plain http only from a "
                    "loopback host or a host named in HKLM\\Software\\Pellomar\\HttpHosts)");
      }
      base::LogLine(kPlainHttpLine, url->HostName() + ", so \"" + WithoutQuery(current) + "\" is fetched without TLS");
    }
    if (sys.SteadyNow() >= deadline) {
      return fail("no answer within the fetch time limit of " + std::to_string(timeout.count()) + " s");
    }
    auto proxy = ProxyFor(*url, [&](std::string_view name) -> std::optional<std::string> {
      if (machineProxy) return std::nullopt;
      return sys.Getenv(name);
    });
    if (!proxy) return fail(proxy.error().text);

    HttpHop hop;
    hop.url = current;
    hop.https = url->scheme == "https";
    hop.host = url->HostName();
    hop.port = *portNumber;
    hop.target = (url->path.empty() ? std::string("/") : url->path) + (url->hasQuery ? "?" + url->query : "");
    if (*proxy) {
      hop.proxy = (*proxy)->hostPort;
      hop.proxyUser = (*proxy)->user;
      hop.proxyPassword = (*proxy)->password;
    }
    hop.machineProxy = machineProxy;
    hop.deadline = deadline;
    hop.maxBodyBytes = kMaxListBytes;
    auto answer = sys.HttpGet(hop);
    ++sent;
    if (!answer) return fail(HopFailureText(sys, answer.error(), deadline));
    if (answer->body.size() > kMaxListBytes) {
      return fail("the answer's body is longer than " + std::to_string(kMaxListBytes) + " bytes");
    }
    // A body that stopped coming when the time was up is no answer at all.
    if (answer->readError && PastDeadline(sys, deadline)) return fail(HopFailureText(sys, answer->readError, deadline));
    if (trace) *trace = {WithoutQuery(current), answer->status, answer->body.size()};
    if (!IsRedirect(answer->status) || answer->location.empty()) {
      // A body cut short would be cached with banned entries missing.
      if (auto cut = CutOff(sys, *answer)) return fail(*cut);
      return std::move(answer->body);
    }
    if (sent >= kMaxRequests) return fail("stopped after " + std::to_string(kMaxRequests) + " redirects");
    auto next = ResolveReference(*url, answer->location);
    if (!next) {
      return fail("failed to parse Location header \"" + WithoutQuery(answer->location) + "\": " + next.error().text);
    }
    std::string shownNext = WithoutQuery(next->ToString());
    if (url->scheme == "https" && next->scheme == "http") {
      return fail("refused a redirect from https to http (\"" + shownNext + "\")");
    }
    // Plain http leads only to the same host: a host named in HttpHosts may
    // move its own path, never send the fetch to another host without TLS.
    if (next->scheme == "http" && PlaceOf(*next) != HostPlace::Loopback && next->HostName() != url->HostName()) {
      return fail("refused a redirect to plain http on another host (\"" + shownNext + "\")");
    }
    // A server elsewhere must not send the service to this machine's own
    // ports (the service itself among them) or to the link's hosts.
    HostPlace place = PlaceOf(*next);
    if (place == HostPlace::Loopback && PlaceOf(*url) != HostPlace::Loopback) {
      return fail("refused a redirect to a loopback address (\"" + shownNext + "\")");
    }
    if (place == HostPlace::LinkLocal) return fail("refused a redirect to a link-local address (\"" + shownNext + "\")");
    url = std::move(next);
  }
}

}  // namespace

std::string HttpErrorText(System& sys, std::uint32_t code) {
  std::string text = sys.HttpErrorMessage(code);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (!text.empty()) return text;
  const char* what = nullptr;
  switch (code) {
    case kWinHttpTimeout: what = "the operation timed out"; break;
    case kWinHttpNameNotResolved: what = "the server name could not be resolved"; break;
    case kWinHttpCannotConnect: what = "the connection was refused or could not be made"; break;
    case kWinHttpConnectionError: what = "the connection was reset or ended"; break;
    case kWinHttpInvalidServerResponse: what = "the server's answer is not valid HTTP"; break;
    case kWinHttpSecureFailure:
    case kWinHttpSecureChannelError:
    case kWinHttpSecureInvalidCa:
    case kWinHttpSecureCertCnInvalid:
    case kWinHttpSecureCertDateInvalid:
      what = "the TLS connection failed: the server's certificate could not be verified";
      break;
    default: break;
  }
  std::string fallback = sys.ErrorText(code);
  return what ? std::string(what) + " (" + fallback + ")" : fallback;
}

ListKind ClassifyListAnswer(std::string_view body) {
  if (body == "not-found-list") return ListKind::NotFound;
  // One JSON value by RFC 8259; a leading byte order mark is not JSON white space.
  if (body.starts_with("\xEF\xBB\xBF")) return ListKind::List;
  // The reader takes a NUL byte for the end of its input; JSON allows none anywhere.
  if (body.find('\0') != std::string_view::npos) return ListKind::List;
  // Bytes that are not UTF-8 are read as U+FFFD, as the usual JSON readers
  // of servers take them, not refused: an error answer with a message in a
  // legacy code page (GBK, say) is still an error answer. Outside a string
  // such a byte is no JSON either way.
  std::string text = base::Utf8FromUtf16(base::Utf16FromUtf8(body));
  ErrorAnswerSax sax;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  return ok ? ListKind::ErrorAnswer : ListKind::List;
}

bool BanListCache::Entry::FreshAt(std::int64_t now) const {
  // A negative difference (the clock was set back) counts as fresh.
  bool stale = static_cast<std::int64_t>(static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(timestamp)) >
               kFreshSeconds;
  return !stale && !data.empty();
}

std::vector<std::string> BanListCache::FreshLists(std::int64_t now) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> lists;
  for (const auto& [url, entry] : entries_)
    if (entry.FreshAt(now)) lists.push_back(entry.data);
  return lists;
}

BanListCache::Entry BanListCache::Get(std::string_view baseUrl) const {
  std::lock_guard lock(mu_);
  for (const auto& [url, entry] : entries_)
    if (url == baseUrl) return entry;
  return {};
}

void BanListCache::Put(std::string_view baseUrl, Entry entry) {
  std::lock_guard lock(mu_);
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == baseUrl; });
  if (same != entries_.end()) entries_.erase(same);
  else if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
  entries_.emplace_back(std::string(baseUrl), std::move(entry));
}

BanListOutcome loadBanList(System& sys, BanListCache& cache, const Settings& settings, std::string_view domain,
                           FetchTrace* trace) {
  const std::int64_t nowTime = sys.WallClockSeconds();
  const std::string tmpRoute = "/doexam/bannedapps?token=" + std::string(settings.banAppKey);

  const std::string baseUrl = domain.empty() ? std::string(settings.defaultExamServer) : std::string(domain);
  BanListCache::Entry cached = cache.Get(baseUrl);
  if (cached.FreshAt(nowTime)) return {ListKind::List, std::move(cached.data), {}};

  std::string tmpUrl = baseUrl + tmpRoute;
  FetchTrace seen;
  auto body = Fetch(sys, settings, tmpUrl, &seen);
  if (trace) *trace = seen;
  if (!body) {
    base::LogLine("http.Get err:", body.error().text);
    return {ListKind::FetchFailure, {}, body.error()};
  }
  std::string apps = std::move(*body);
  ListKind kind = ClassifyListAnswer(apps);
  if (kind != ListKind::List) return {kind, {}, {}};
  // A server in trouble answers with an error page: taken for the list, it
  // would ban nothing for the next half hour. A list comes with a 2xx status.
  if (seen.status < 200 || seen.status > 299) {
    Error error{FetchError("Get", seen.url, "the answer's status is " + std::to_string(seen.status) +
                                                ", and its body is neither a list's answer nor an error answer")};
    base::LogLine("http.Get err:", error.text);
    return {ListKind::FetchFailure, {}, std::move(error)};
  }

  cache.Put(baseUrl, {nowTime, apps});
  return {ListKind::List, std::move(apps), {}};
}

}  // namespace checker
