// The session agent over the Windows API: the caller's session from the TCP
// table and the terminal services, the agent started as SYSTEM in that
// session on its desktop, and the pipes it inherits.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/host.h"
#include "agent/session_agent.h"
#include "base/ip.h"
#include "base/uri.h"
#include "win/common.h"
#include "win/agent_log.h"
#include "win/service.h"
#include "winbase/child_process.h"

namespace win {

namespace {

// "a.b.c.d:port" as the TCP table keeps it: the address in network order,
// the port in network order in the low 16 bits.
struct Endpoint4 {
  DWORD addr = 0;
  DWORD port = 0;
};

std::optional<Endpoint4> ParseEndpoint4(std::string_view text) {
  const auto split = base::SplitHostPort(text);
  if (!split || !split->hasPort) return std::nullopt;
  const auto ip = base::ParseIpv4(split->host);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(split->port.data(), split->port.data() + split->port.size(), port);
  if (!ip || ec != std::errc() || end != split->port.data() + split->port.size() || port > 65535) return std::nullopt;
  Endpoint4 e;
  std::memcpy(&e.addr, ip->data(), 4);
  e.port = ::htons(static_cast<u_short>(port));
  return e;
}

// The owner of the client's end: the row whose local end is the client's and
// whose remote end is the service's. 0 when not found (Wine reports 0 for
// every row).
DWORD ConnectionOwner(std::string_view serviceEnd, std::string_view clientEnd) {
  const auto service = ParseEndpoint4(serviceEnd);
  const auto client = ParseEndpoint4(clientEnd);
  if (!service || !client) return 0;
  std::vector<unsigned char> buf(16 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buf.size());
    const DWORD rc = ::GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    if (rc == ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(size + 4096);
      continue;
    }
    if (rc != NO_ERROR) return 0;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& r = table->table[i];
      if (r.dwLocalAddr == client->addr && (r.dwLocalPort & 0xFFFF) == client->port &&
          r.dwRemoteAddr == service->addr && (r.dwRemotePort & 0xFFFF) == service->port)
        return r.dwOwningPid;
    }
    return 0;
  }
  return 0;
}

std::vector<agent::SessionInfo> Sessions() {
  std::vector<agent::SessionInfo> out;
  WTS_SESSION_INFOW* info = nullptr;
  DWORD count = 0;
  if (!::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count)) return out;
  for (DWORD i = 0; i < count; ++i) {
    agent::SessionInfo s;
    s.id = info[i].SessionId;
    s.active = info[i].State == WTSActive;
    s.disconnected = info[i].State == WTSDisconnected;
    LPWSTR protocol = nullptr;
    DWORD bytes = 0;
    if (::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, s.id, WTSClientProtocolType, &protocol, &bytes)) {
      // 0: the console; 1 and 2: a remote client (ICA, RDP).
      s.remote = bytes >= sizeof(USHORT) && *reinterpret_cast<const USHORT*>(protocol) != 0;
      ::WTSFreeMemory(protocol);
    }
    out.push_back(s);
  }
  ::WTSFreeMemory(info);
  return out;
}

// The interactive desktop of a session: winsta0\default, unless the
// machine's HKLM\Software\Pellomar value AgentDesktop (REG_SZ, written only
// by administrators) names another: a shell that runs on a desktop of
// another name, as Wine's test desktop "shell" does.
std::wstring AgentDesktop() {
  unique_hkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Pellomar", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) ==
      ERROR_SUCCESS) {
    wchar_t value[128] = {};
    DWORD type = 0, size = sizeof value - sizeof(wchar_t);
    if (::RegQueryValueExW(key.get(), L"AgentDesktop", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ && size >= 2 * sizeof(wchar_t)) {
      std::wstring desktop(value, size / sizeof(wchar_t));
      while (!desktop.empty() && desktop.back() == L'\0') desktop.pop_back();
      if (!desktop.empty()) return desktop;
    }
  }
  return L"winsta0\\default";
}

// An agent as the service holds it. Lines to it go through a queue that a
// writer thread of its own drains, so no caller ever waits on the agent's
// reading; an agent that leaves kBacklog lines untaken counts as broken.
class WinAgentProcess final : public agent::AgentProcess {
 public:
  static constexpr std::size_t kBacklog = 64;

  WinAgentProcess(unique_handle process, DWORD pid, unique_handle toAgent, unique_handle fromAgent)
      : process_(std::move(process)), pid_(pid), toAgent_(std::move(toAgent)), fromAgent_(std::move(fromAgent)) {
    writer_ = std::thread([this] { Write(); });
  }
  ~WinAgentProcess() override {
    End();
    writer_.join();
  }

  std::uint32_t Id() const override { return pid_; }
  bool Send(std::string_view line) override {
    std::lock_guard lock(mu_);
    if (broken_ || queue_.size() >= kBacklog) return false;
    queue_.emplace_back(line);
    queue_.back() += '\n';
    cv_.notify_one();
    return true;
  }
  std::optional<std::string> Receive() override { return lines_.Next(); }
  bool Ended() override {
    {
      std::lock_guard lock(mu_);
      if (broken_) return true;
    }
    return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
  }
  void End() override {
    // Its pipe ends break once it is gone, which also ends a write in progress.
    ::TerminateProcess(process_.get(), 1);
    std::lock_guard lock(mu_);
    broken_ = true;
    cv_.notify_one();
  }

 private:
  void Write() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return broken_ || !queue_.empty(); });
      if (broken_) return;
      const std::string bytes = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      DWORD wrote = 0;
      const bool ok = ::WriteFile(toAgent_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
                      wrote == bytes.size();
      lock.lock();
      if (!ok) broken_ = true;
    }
  }

  unique_handle process_;
  DWORD pid_;
  unique_handle toAgent_;    // written only by the writer thread
  unique_handle fromAgent_;
  PipeLines lines_{fromAgent_.get()};  // read only by the host's reader thread
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool broken_ = false;
  std::thread writer_;
};

class WinAgentPlatform final : public agent::Platform {
 public:
  WinAgentPlatform(const std::wstring& folder, std::string_view mode)
      : state_(MakeStateStore(folder)), mode_(mode) {}

  agent::SessionFacts CallerFacts(std::string_view localEndpoint, std::string_view remoteEndpoint) override {
    agent::SessionFacts f;
    f.ownerPid = ConnectionOwner(localEndpoint, remoteEndpoint);
    DWORD session = 0;
    if (f.ownerPid != 0 && ::ProcessIdToSessionId(f.ownerPid, &session)) f.ownerSession = session;
    f.sessions = Sessions();
    f.consoleSession = ::WTSGetActiveConsoleSessionId();
    return f;
  }

  // The agent runs as SYSTEM: the service's own token, moved into the
  // session (SetTokenInformation(TokenSessionId) needs SeTcbPrivilege, which
  // LocalSystem holds). The session's user can then neither end, suspend,
  // inject into nor take handles out of it. What it takes of the user is
  // explicit: the user's token only proves someone is logged on there and
  // gives the environment block (the user's variables over the machine's;
  // under Wine also the display the desktop runs on).
  agent::Started StartAgent(std::uint32_t session) override {
    auto failed = [](const char* what) {
      return agent::Started{nullptr, std::string(what) + ": " + ErrorText(::GetLastError())};
    };
    unique_handle userToken;
    if (!::WTSQueryUserToken(session, userToken.put())) return failed("WTSQueryUserToken");
    unique_handle own, token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, own.put()))
      return failed("OpenProcessToken");
    if (!::DuplicateTokenEx(own.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, token.put()))
      return failed("DuplicateTokenEx");
    DWORD sessionId = session;
    if (!::SetTokenInformation(token.get(), TokenSessionId, &sessionId, sizeof sessionId))
      return failed("SetTokenInformation(TokenSessionId)");
    void* env = nullptr;
    if (!::CreateEnvironmentBlock(&env, userToken.get(), TRUE)) env = nullptr;
    std::unique_ptr<void, decltype(&::DestroyEnvironmentBlock)> envGuard(env, &::DestroyEnvironmentBlock);

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    unique_handle toAgentRead, toAgentWrite, fromAgentRead, fromAgentWrite;
    if (!::CreatePipe(toAgentRead.put(), toAgentWrite.put(), &inheritable, 1 << 16) ||
        !::CreatePipe(fromAgentRead.put(), fromAgentWrite.put(), &inheritable, 1 << 16))
      return failed("CreatePipe");
    ::SetHandleInformation(toAgentWrite.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(fromAgentRead.get(), HANDLE_FLAG_INHERIT, 0);
    // Its output goes into the service's log through a pipe of its own, each
    // line marked as the agent's.
    std::unique_ptr<AgentLogPipe> logPipe = AgentLogPipe::Open();
    if (!logPipe) return failed("CreatePipe");
    const HANDLE log = logPipe->ChildEnd();

    const std::wstring exe = ModulePath();
    const std::wstring folder = exe.substr(0, exe.find_last_of(L"\\/"));
    const std::string answers =
        std::to_string(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(fromAgentWrite.get())));
    auto child = winbase::StartChild({.program = Utf8(exe),
                                      .args = {"--agent", answers, mode_},
                                      .token = token.get(),
                                      .desktop = Utf8(AgentDesktop()),
                                      .environment = env,
                                      .folder = Utf8(folder),
                                      .stdInput = toAgentRead.get(),
                                      .stdOutput = log,
                                      .stdError = log,
                                      .inherit = {fromAgentWrite.get()}});
    if (!child) return agent::Started{nullptr, "CreateProcessAsUserW: " + child.error().text};
    logPipe->Start(child->id);
    return {std::make_shared<WinAgentProcess>(std::move(child->process), child->id, std::move(toAgentWrite),
                                              std::move(fromAgentRead)),
            ""};
  }

  agent::Supervisor::Clock::time_point Now() override { return agent::Supervisor::Clock::now(); }
  exam::StateStore& State() override { return *state_; }

 private:
  std::unique_ptr<exam::StateStore> state_;
  std::string mode_;  // the service's mode, which the agent takes
};

// The agent's side of its pipes: the service's requests on standard input,
// the answers on the inherited handle named on the command line.
class WinAgentChannel final : public agent::Channel {
 public:
  explicit WinAgentChannel(HANDLE answers) : in_(::GetStdHandle(STD_INPUT_HANDLE)), out_(answers) {}
  std::optional<std::string> Receive() override { return in_.Next(); }
  bool Send(std::string_view line) override {
    std::string bytes(line);
    bytes += '\n';
    DWORD wrote = 0;
    return ::WriteFile(out_, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) && wrote == bytes.size();
  }

 private:
  PipeLines in_;
  HANDLE out_;
};

}  // namespace

std::unique_ptr<agent::Platform> MakeAgentPlatform(const std::wstring& folder, std::string_view mode) {
  return std::make_unique<WinAgentPlatform>(folder, mode);
}

std::unique_ptr<agent::Channel> MakeAgentChannel(std::string_view answersHandle) {
  unsigned long long value = 0;
  if (answersHandle.empty() || answersHandle[0] < '0' || answersHandle[0] > '9') return nullptr;
  const auto [end, ec] = std::from_chars(answersHandle.data(), answersHandle.data() + answersHandle.size(), value);
  if (ec != std::errc() || end != answersHandle.data() + answersHandle.size()) return nullptr;
  return std::make_unique<WinAgentChannel>(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)));
}

}  // namespace win
