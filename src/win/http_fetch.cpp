// One GET over WinHTTP, with the bounds the hop sets, and winhttp.dll's own
// texts for its error codes. Which error means what is the checker's rule.
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <chrono>

#include "win/checker_adapters.h"
#include "winbase/handles.h"
#include "winbase/text.h"

static_assert(ERROR_WINHTTP_TIMEOUT == checker::kWinHttpTimeout &&
              ERROR_WINHTTP_NAME_NOT_RESOLVED == checker::kWinHttpNameNotResolved &&
              ERROR_WINHTTP_CANNOT_CONNECT == checker::kWinHttpCannotConnect &&
              ERROR_WINHTTP_CONNECTION_ERROR == checker::kWinHttpConnectionError &&
              ERROR_WINHTTP_INVALID_SERVER_RESPONSE == checker::kWinHttpInvalidServerResponse &&
              ERROR_WINHTTP_SECURE_FAILURE == checker::kWinHttpSecureFailure &&
              ERROR_WINHTTP_SECURE_CHANNEL_ERROR == checker::kWinHttpSecureChannelError &&
              ERROR_WINHTTP_SECURE_INVALID_CA == checker::kWinHttpSecureInvalidCa &&
              ERROR_WINHTTP_SECURE_CERT_CN_INVALID == checker::kWinHttpSecureCertCnInvalid &&
              ERROR_WINHTTP_SECURE_CERT_DATE_INVALID == checker::kWinHttpSecureCertDateInvalid);

namespace win {

namespace {

using Clock = std::chrono::steady_clock;

std::wstring QueryHeaderText(HINTERNET request, DWORD header) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  return text;
}

}  // namespace

std::string HttpErrorMessage(std::uint32_t code) {
  HMODULE winhttp = ::GetModuleHandleW(L"winhttp.dll");
  if (!winhttp) return {};
  winbase::unique_local_text buf;
  if (::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       winhttp, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf.put_text(), 0, nullptr) == 0 ||
      !buf)
    return {};
  return winbase::Utf8(buf.text());
}

checker::HttpResult HttpGet(const checker::HttpHop& hop) {
  auto fail = [](DWORD e) { return checker::HttpResult(std::unexpected(static_cast<std::uint32_t>(e))); };
  std::wstring proxy = winbase::Wide(hop.proxy);
  // No named proxy: none, or (the Windows service) the machine's WinHTTP setting.
  const DWORD access = !hop.proxy.empty()  ? WINHTTP_ACCESS_TYPE_NAMED_PROXY
                       : hop.machineProxy ? WINHTTP_ACCESS_TYPE_DEFAULT_PROXY
                                          : WINHTTP_ACCESS_TYPE_NO_PROXY;
  winbase::unique_hinternet session(::WinHttpOpen(L"Pellomar", access, hop.proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                                         WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail(::GetLastError());
  // Exam servers refuse TLS older than 1.2, which WinHTTP on Windows 7 offers
  // only when asked. Ask for 1.2 and 1.3; a system without 1.3 refuses that
  // set and is asked for 1.2 alone; one that refuses that too keeps its default.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    (void)::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }

  // Connecting (name resolution included) is bounded by the connect time; the
  // TLS handshake by the send time, the closest WinHTTP has to a handshake
  // bound; waiting for and reading the answer only by the whole-fetch limit.
  const auto now = Clock::now();
  const int connect = static_cast<int>(hop.StepMillis(hop.connectTimeout, now));
  if (!::WinHttpSetTimeouts(session.get(), connect, connect,
                            static_cast<int>(hop.StepMillis(hop.handshakeTimeout, now)),
                            static_cast<int>(hop.MillisLeft(now)))) {
    return fail(::GetLastError());
  }
  winbase::unique_hinternet connection(::WinHttpConnect(session.get(), winbase::Wide(hop.host).c_str(), hop.port, 0));
  if (!connection) return fail(::GetLastError());
  winbase::unique_hinternet request(::WinHttpOpenRequest(connection.get(), L"GET", winbase::Wide(hop.target).c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                hop.https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail(::GetLastError());
  // Waiting for the answer's headers has a bound of its own in WinHTTP.
  DWORD headersLeft = hop.MillisLeft(Clock::now());
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersLeft, sizeof headersLeft);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;  // redirects are followed by the caller
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  if (!hop.proxyUser.empty()) {
    ::WinHttpSetCredentials(request.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                            winbase::Wide(hop.proxyUser).c_str(), winbase::Wide(hop.proxyPassword).c_str(), nullptr);
  }
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return fail(::GetLastError());
  }
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) return fail(::GetLastError());

  checker::HttpAnswer answer;
  DWORD status = 0, size = sizeof status;
  if (::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    answer.status = static_cast<int>(status);
  }
  answer.location = winbase::Utf8(QueryHeaderText(request.get(), WINHTTP_QUERY_LOCATION));
  answer.contentLength = winbase::Utf8(QueryHeaderText(request.get(), WINHTTP_QUERY_CONTENT_LENGTH));

  // The body to its end, to a failed read (reported with the body), to the
  // deadline (a timeout, also while a body that never ends keeps coming), or
  // past the hop's body bound. Only what has arrived is read each time (a
  // read of a whole chunk would wait for the chunk to fill, past the
  // deadline, while a body trickles in).
  std::vector<char> chunk(16384);
  while (answer.body.size() <= hop.maxBodyBytes) {
    if (Clock::now() >= hop.deadline) return fail(ERROR_WINHTTP_TIMEOUT);
    DWORD left = hop.MillisLeft(Clock::now());
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
    DWORD available = 0, got = 0;
    const bool read =
        ::WinHttpQueryDataAvailable(request.get(), &available) &&
        (available == 0 ||
         ::WinHttpReadData(request.get(), chunk.data(), std::min<DWORD>(available, static_cast<DWORD>(chunk.size())),
                           &got));
    if (!read) {
      const DWORD e = ::GetLastError();
      answer.readError = e != 0 ? e : ERROR_GEN_FAILURE;  // a failure without a code is still one
      break;
    }
    if (got == 0) break;  // the end of the body
    answer.body.append(chunk.data(), got);
  }
  return answer;
}

}  // namespace win
