// The checker subsystem's operating-system operations on Windows. Each one
// is a thin sequence of system calls returning raw facts; the rules that
// judge them live in src/checker.
#include "win/common.h"  // windows.h first

#include <psapi.h>
#include <tlhelp32.h>
#include <wbemidl.h>
#include <winhttp.h>
#include <winver.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cwchar>
#include <stdexcept>
#include <vector>

#include "checker/system.h"
#include "win/programs.h"
#include "win/wiring.h"

namespace win {

namespace {

using checker::Error;
using checker::Fail;
using checker::Result;

// A COM interface pointer released on every path.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

std::string HresultText(const char* step, HRESULT hr) {
  return std::string(step) + ": " + ErrorText(static_cast<DWORD>(hr));
}

class RegKey : public checker::RegistryKey {
 public:
  HKEY* put() { return key_.put(); }
  checker::RegistryRead Query(std::string_view valueName, std::uint32_t bufferSize) override {
    checker::RegistryRead r;
    std::string buffer(bufferSize, '\0');
    DWORD type = 0, size = bufferSize;
    LSTATUS st = ::RegQueryValueExW(key_.get(), Wide(valueName).c_str(), nullptr, &type,
                                    reinterpret_cast<BYTE*>(buffer.data()), &size);
    r.status = static_cast<std::uint32_t>(st);
    r.type = type;
    r.size = size;
    if (st == ERROR_SUCCESS) {
      buffer.resize(std::min<size_t>(size, buffer.size()));
      r.data = std::move(buffer);
    }
    return r;
  }

 private:
  unique_hkey key_;
};

// A WinHTTP handle closed with WinHttpCloseHandle.
class unique_hinternet {
 public:
  explicit unique_hinternet(HINTERNET h = nullptr) : h_(h) {}
  unique_hinternet(const unique_hinternet&) = delete;
  unique_hinternet& operator=(const unique_hinternet&) = delete;
  ~unique_hinternet() {
    if (h_) ::WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// The cause text of a WinHTTP error: the system's text where it has one,
// else a short description with the code.
std::string WinHttpErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  HMODULE winhttp = ::GetModuleHandleW(L"winhttp.dll");
  if (winhttp &&
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       winhttp, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buf),
                       0, nullptr) != 0 &&
      buf != nullptr) {
    std::string text = Utf8(buf);
    ::LocalFree(buf);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (!text.empty()) return text;
  }
  const char* what = nullptr;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: what = "the operation timed out"; break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: what = "the server name could not be resolved"; break;
    case ERROR_WINHTTP_CANNOT_CONNECT: what = "the connection was refused or could not be made"; break;
    case ERROR_WINHTTP_CONNECTION_ERROR: what = "the connection was reset or ended"; break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: what = "the server's answer is not valid HTTP"; break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      what = "the TLS connection failed: the server's certificate could not be verified";
      break;
    default: break;
  }
  std::string fallback = ErrorText(code);
  return what ? std::string(what) + " (" + fallback + ")" : fallback;
}

DWORD MillisLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 1 : static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFF));
}

class WinCheckerSystem : public checker::System {
 public:
  void EnableDebugPrivilege() override {
    unique_handle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return;
    TOKEN_PRIVILEGES tp{};
    if (!::LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &tp.Privileges[0].Luid)) return;
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ::AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, nullptr, nullptr);
  }

  void DeclareSystemLibraries() override {
    // Declared once, before any request; each loads at its first call.
    static base::SystemLibrary user32(SystemLibraryLoader(), "User32.dll");
    static base::SystemProc procGetSystemMetrics(user32, "GetSystemMetrics");
    static base::SystemLibrary kernel32(SystemLibraryLoader(), "Kernel32.dll");
    procGetSystemMetrics_ = &procGetSystemMetrics;
    kernel32_ = &kernel32;
  }

  std::string TempDir() override { return win::TempDir(); }
  bool WholeFileReadable(const std::string& path) override { return win::WholeFileReadable(path); }
  std::string ErrorText(std::uint32_t code) override { return win::ErrorText(code); }

  Result<std::vector<std::string>> VideoControllerNames() override {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return Fail(HresultText("CoInitializeEx", hr), static_cast<DWORD>(hr));
    auto names = QueryVideoControllers();  // every COM object is released inside
    ::CoUninitialize();
    return names;
  }

  Result<int> RemoteSessionMetric() override {
    // Without the function the system cannot be asked: an error, never a local session.
    if (!procGetSystemMetrics_) return Fail("GetSystemMetrics is not declared");
    auto fn = procGetSystemMetrics_->As<decltype(::GetSystemMetrics)>();
    if (!fn) return Fail(LoadFailureText(fn.error()), fn.error().code);
    return (*fn)(SM_REMOTESESSION);
  }

  Result<std::unique_ptr<checker::RegistryKey>> OpenLocalMachineKey(std::string_view path) override {
    auto key = std::make_unique<RegKey>();
    LSTATUS st = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, KEY_QUERY_VALUE, key->put());
    if (st != ERROR_SUCCESS) return Fail(win::ErrorText(static_cast<DWORD>(st)), static_cast<DWORD>(st));
    return std::unique_ptr<checker::RegistryKey>(std::move(key));
  }

  Result<std::uint32_t> OwnSessionId() override {
    DWORD cId1 = ::GetCurrentProcessId();
    DWORD sId2 = 0;
    if (!::ProcessIdToSessionId(cId1, &sId2)) {
      DWORD e = ::GetLastError();
      return Fail(win::ErrorText(e), e);
    }
    return static_cast<std::uint32_t>(sId2);
  }

  std::optional<std::string> Getenv(std::string_view name) override {
    std::wstring wname = Wide(name);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return Utf8(value);
  }

  std::int64_t WallClockSeconds() override { return static_cast<std::int64_t>(std::time(nullptr)); }

  Result<checker::HttpAnswer> HttpGet(const checker::HttpHop& hop) override;

  Result<std::vector<std::int32_t>> EnumProcessIds(std::size_t capacity) override {
    std::vector<DWORD> ids(capacity);
    DWORD needed = 0;
    if (!::K32EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &needed)) {
      DWORD e = ::GetLastError();
      return Fail(win::ErrorText(e), e);
    }
    std::vector<std::int32_t> out;
    out.reserve(needed / sizeof(DWORD));
    for (DWORD i = 0; i < needed / sizeof(DWORD); ++i) out.push_back(static_cast<std::int32_t>(ids[i]));
    return out;
  }

  Result<std::vector<checker::ProcessEntry>> ProcessSnapshot() override {
    unique_handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) {
      DWORD e = ::GetLastError();
      return Fail(win::ErrorText(e), e);
    }
    std::vector<checker::ProcessEntry> entries;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    BOOL ok = ::Process32FirstW(snap.get(), &pe);
    while (ok) {
      entries.push_back({static_cast<std::int32_t>(pe.th32ProcessID), Utf8(pe.szExeFile)});
      ok = ::Process32NextW(snap.get(), &pe);
    }
    DWORD e = ::GetLastError();
    if (e != ERROR_NO_MORE_FILES) return Fail(win::ErrorText(e), e);
    return entries;
  }

  checker::TokenAccount ProcessAccount(std::int32_t pid) override {
    checker::TokenAccount account;
    unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process) return account;
    unique_handle token;
    if (!::OpenProcessToken(process.get(), TOKEN_QUERY, token.put())) return account;
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> info(size ? size : sizeof(TOKEN_USER));
    if (!::GetTokenInformation(token.get(), TokenUser, info.data(), static_cast<DWORD>(info.size()), &size)) {
      return account;
    }
    account.tokenRead = true;
    PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    DWORD nameLen = 64, domainLen = 64;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::wstring name(nameLen, L'\0'), domain(domainLen, L'\0');
      SID_NAME_USE use;
      if (::LookupAccountSidW(nullptr, sid, name.data(), &nameLen, domain.data(), &domainLen, &use)) {
        account.accountFound = true;
        account.name = Utf8(std::wstring_view(name.data(), nameLen));
        account.domain = Utf8(std::wstring_view(domain.data(), domainLen));
        break;
      }
      if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    }
    return account;
  }

  Result<checker::ImageFile> ProcessImageFile(std::int32_t pid) override {
    unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process) return LastErrorFailure();
    std::wstring path(32768, L'\0');  // the longest path the system gives
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return LastErrorFailure();
    path.resize(size);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return LastErrorFailure();
    return checker::ImageFile{
        Utf8(path), (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime};
  }

  Result<std::string> OriginalFilename(const std::string& path) override {
    // version.dll from the system directory, at the first read.
    static base::SystemLibrary version(SystemLibraryLoader(), "version.dll");
    static base::SystemProc procGetFileVersionInfoSizeW(version, "GetFileVersionInfoSizeW");
    static base::SystemProc procGetFileVersionInfoW(version, "GetFileVersionInfoW");
    static base::SystemProc procVerQueryValueW(version, "VerQueryValueW");
    auto sizeOf = procGetFileVersionInfoSizeW.As<decltype(::GetFileVersionInfoSizeW)>();
    if (!sizeOf) return Fail(LoadFailureText(sizeOf.error()), sizeOf.error().code);
    auto read = procGetFileVersionInfoW.As<decltype(::GetFileVersionInfoW)>();
    if (!read) return Fail(LoadFailureText(read.error()), read.error().code);
    auto query = procVerQueryValueW.As<decltype(::VerQueryValueW)>();
    if (!query) return Fail(LoadFailureText(query.error()), query.error().code);

    const std::wstring file = Wide(path);
    DWORD handle = 0;
    const DWORD size = (*sizeOf)(file.c_str(), &handle);
    if (size == 0) {
      const DWORD e = ::GetLastError();
      // No version resource at all: a file without an original name.
      if (e == ERROR_RESOURCE_DATA_NOT_FOUND || e == ERROR_RESOURCE_TYPE_NOT_FOUND ||
          e == ERROR_RESOURCE_NAME_NOT_FOUND || e == ERROR_RESOURCE_LANG_NOT_FOUND)
        return std::string();
      return Fail(win::ErrorText(e), e);
    }
    std::vector<unsigned char> block(size);
    if (!(*read)(file.c_str(), 0, size, block.data())) return LastErrorFailure();

    wchar_t table[9] = L"040904b0";
    void* translations = nullptr;
    UINT bytes = 0;
    if ((*query)(block.data(), L"\\VarFileInfo\\Translation", &translations, &bytes) && bytes >= 4) {
      const auto* pair = static_cast<const WORD*>(translations);
      std::swprintf(table, 9, L"%04x%04x", pair[0], pair[1]);
    }
    const std::wstring key = std::wstring(L"\\StringFileInfo\\") + table + L"\\OriginalFilename";
    void* text = nullptr;
    UINT chars = 0;
    if (!(*query)(block.data(), key.c_str(), &text, &chars) || text == nullptr || chars == 0) return std::string();
    std::wstring_view name(static_cast<const wchar_t*>(text), chars);
    if (const size_t nul = name.find(L'\0'); nul != std::wstring_view::npos) name = name.substr(0, nul);
    return Utf8(name);
  }

 private:
  static std::unexpected<checker::Error> LastErrorFailure() {
    const DWORD e = ::GetLastError();
    return Fail(win::ErrorText(e), e);
  }

  Result<std::vector<std::string>> QueryVideoControllers() {
    ComPtr<IWbemLocator> locator;
    HRESULT hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                    reinterpret_cast<void**>(locator.put()));
    if (FAILED(hr)) return Fail(HresultText("CoCreateInstance(WbemLocator)", hr), static_cast<DWORD>(hr));
    ComPtr<IWbemServices> services;
    BSTR ns = ::SysAllocString(L"ROOT\\CIMV2");
    hr = locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put());
    ::SysFreeString(ns);
    if (FAILED(hr)) return Fail(HresultText("ConnectServer", hr), static_cast<DWORD>(hr));
    hr = ::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr)) return Fail(HresultText("CoSetProxyBlanket", hr), static_cast<DWORD>(hr));

    ComPtr<IEnumWbemClassObject> rows;
    BSTR wql = ::SysAllocString(L"WQL");
    BSTR query = ::SysAllocString(L"Select * from Win32_VideoController");
    hr = services->ExecQuery(wql, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, rows.put());
    ::SysFreeString(wql);
    ::SysFreeString(query);
    if (FAILED(hr)) return Fail(HresultText("ExecQuery", hr), static_cast<DWORD>(hr));

    std::vector<std::string> names;
    bool missingName = false;
    for (;;) {
      ComPtr<IWbemClassObject> row;
      ULONG got = 0;
      hr = rows->Next(WBEM_INFINITE, 1, row.put(), &got);
      if (FAILED(hr)) return Fail(HresultText("IEnumWbemClassObject::Next", hr), static_cast<DWORD>(hr));
      if (got == 0) break;
      VARIANT v;
      ::VariantInit(&v);
      hr = row->Get(L"Name", 0, &v, nullptr, nullptr);
      if (FAILED(hr)) {
        missingName = true;  // reported once every row was read
      } else if (v.vt == VT_BSTR && v.bstrVal != nullptr) {
        names.push_back(Utf8(std::wstring_view(v.bstrVal, ::SysStringLen(v.bstrVal))));
      } else {
        names.emplace_back();  // a null Name
      }
      ::VariantClear(&v);
    }
    if (missingName) return Fail("a Win32_VideoController row has no property Name");
    return names;
  }

  base::SystemProc* procGetSystemMetrics_ = nullptr;
  base::SystemLibrary* kernel32_ = nullptr;

 public:
  checker::ProgramRun RunSystemProgram(std::string_view file, const std::vector<std::string>& args,
                                       bool captureOutput) override {
    return win::RunSystemProgram(file, args, captureOutput);
  }

  checker::ProcessQuery QueryProcess(std::int32_t pid) override { return win::QueryProcess(pid); }

  std::optional<std::uint32_t> ProcessAffinityMask() override {
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return std::nullopt;
    return static_cast<std::uint32_t>(process & 0xFFFFFFFFu);
  }

  std::uint32_t SystemProcessorCount() override {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
  }

  std::optional<std::uint64_t> TotalPhysicalMemory() override {
    // Kernel32.dll is opened once for the process; the function is looked up
    // on every call. Either missing is a fault of the request (answer 500).
    if (!kernel32_) throw std::runtime_error("Kernel32.dll is not declared");
    auto proc = kernel32_->Resolve("GlobalMemoryStatusEx");
    if (!proc) throw std::runtime_error(LoadFailureText(proc.error()));
    auto fn = reinterpret_cast<decltype(::GlobalMemoryStatusEx)*>(*proc);
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;  // 64
    if (!fn(&status)) return std::nullopt;
    return status.ullTotalPhys;
  }
};

Result<checker::HttpAnswer> WinCheckerSystem::HttpGet(const checker::HttpHop& hop) {
  auto fail = [&](DWORD e) -> Result<checker::HttpAnswer> {
    if (e == ERROR_WINHTTP_TIMEOUT && std::chrono::steady_clock::now() >= hop.deadline - std::chrono::milliseconds(50)) {
      return Fail("the fetch time limit ran out before the answer was complete", e);
    }
    return Fail(WinHttpErrorText(e), e);
  };
  std::wstring proxy = Wide(hop.proxy);
  unique_hinternet session(::WinHttpOpen(L"Pellomar", hop.proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                                                         : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                         hop.proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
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
  auto bound = [&](std::chrono::milliseconds limit) {
    return static_cast<int>(std::min<DWORD>(static_cast<DWORD>(limit.count()), MillisLeft(hop.deadline)));
  };
  if (!::WinHttpSetTimeouts(session.get(), bound(hop.connectTimeout), bound(hop.connectTimeout),
                            bound(hop.handshakeTimeout), static_cast<int>(MillisLeft(hop.deadline)))) {
    return fail(::GetLastError());
  }
  unique_hinternet connection(::WinHttpConnect(session.get(), Wide(hop.host).c_str(), hop.port, 0));
  if (!connection) return fail(::GetLastError());
  unique_hinternet request(::WinHttpOpenRequest(connection.get(), L"GET", Wide(hop.target).c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                hop.https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail(::GetLastError());
  // Waiting for the answer's headers has a bound of its own in WinHTTP.
  DWORD headersLeft = MillisLeft(hop.deadline);
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersLeft, sizeof headersLeft);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;  // redirects are followed by the caller
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  if (!hop.proxyUser.empty()) {
    ::WinHttpSetCredentials(request.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                            Wide(hop.proxyUser).c_str(), Wide(hop.proxyPassword).c_str(), nullptr);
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
  size = 0;
  ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
    std::wstring location(size / sizeof(wchar_t), L'\0');
    if (::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(),
                              &size, WINHTTP_NO_HEADER_INDEX)) {
      location.resize(size / sizeof(wchar_t));
      answer.location = Utf8(location);
    }
  }

  size = 0;
  ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
    std::wstring length(size / sizeof(wchar_t), L'\0');
    if (::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                              length.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      length.resize(size / sizeof(wchar_t));
      answer.contentLength = Utf8(length);
    }
  }

  // The body to its end. A failure while reading ends the body there and is
  // reported with it; when the whole-fetch limit ran out, the fetch has
  // failed, also while a body that never ends keeps coming. Only what has
  // arrived is read each time (a read of a whole chunk would wait for the
  // chunk to fill, past the limit, while a body trickles in).
  std::vector<char> chunk(16384);
  for (;;) {
    if (std::chrono::steady_clock::now() >= hop.deadline) return fail(ERROR_WINHTTP_TIMEOUT);
    DWORD left = MillisLeft(hop.deadline);
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
    DWORD available = 0, got = 0;
    const bool read =
        ::WinHttpQueryDataAvailable(request.get(), &available) &&
        (available == 0 ||
         ::WinHttpReadData(request.get(), chunk.data(), std::min<DWORD>(available, static_cast<DWORD>(chunk.size())),
                           &got));
    if (!read) {
      DWORD e = ::GetLastError();
      if (std::chrono::steady_clock::now() >= hop.deadline - std::chrono::milliseconds(50)) return fail(e);
      answer.readError = checker::Error{WinHttpErrorText(e), e};
      break;
    }
    if (got == 0) break;  // the end of the body
    if (answer.body.size() + got > hop.maxBodyBytes) {
      return Fail("the answer's body is longer than " + std::to_string(hop.maxBodyBytes) + " bytes");
    }
    answer.body.append(chunk.data(), got);
  }
  return answer;
}

}  // namespace

checker::System& CheckerSystem() {
  static WinCheckerSystem system;
  return system;
}

}  // namespace win
