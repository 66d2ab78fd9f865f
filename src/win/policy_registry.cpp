/*
 * Reads, sets and deletes single registry values, either machine-wide or in one user's hive. An
 * empty user text selects HKEY_LOCAL_MACHINE; otherwise it is a SID, as SessionUser returns,
 * naming a key under HKEY_USERS, and Loaded tells whether that key opens. Write accepts the same
 * ValueState that Read returns, absence included, so a state read earlier can be put back. No key
 * stays open between calls.
 */
#include "win/policy_registry.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <string>

#include "base/switches.h"
#include "win/registry.h"
#include "winbase/error.h"
#include "winbase/handles.h"
#include "winbase/text.h"

namespace win {

namespace {

class Registry final : public agent::PolicyRegistry {
 public:
  std::optional<std::string> SessionUser(std::uint32_t session) override {
    winbase::unique_handle token;
    // Windows grants this only to a caller with the TCB privilege, such as a LocalSystem service,
    // and it fails for a session with nobody logged on.
    if (!::WTSQueryUserToken(session, token.put())) return std::nullopt;
    DWORD size = 0;
    // The first call only asks for the size: it fails with ERROR_INSUFFICIENT_BUFFER.
    (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::string buffer(size, '\0');
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    // The SID pointer leads into buffer, which must therefore live until the conversion to text is
    // done.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    winbase::unique_local_text text;
    if (!::ConvertSidToStringSidW(user->User.Sid, text.put_text_ptr())) return std::nullopt;
    std::string sid = winbase::Utf8(text.text());
    // The text becomes part of a registry path in FullPath, so anything not shaped like a SID is
    // dropped here.
    if (!exam::IsSidText(sid)) return std::nullopt;
    return sid;
  }

  bool Loaded(std::string_view user) override {
    if (user.empty()) return true;
    winbase::unique_hkey key;
    // Any failure to open, a denied access too, counts as not loaded.
    return ::RegOpenKeyExW(HKEY_USERS, winbase::Wide(user).c_str(), 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS;
  }

  std::optional<exam::ValueState> Read(std::string_view user, std::string_view path, std::string_view name,
                                       std::string& error) override {
    winbase::unique_hkey key;
    LSTATUS rc = Open(user, path, KEY_QUERY_VALUE, key);
    // A missing key, like a missing value below, is a successful answer with present false;
    // nullopt is kept for real failures.
    if (rc == ERROR_FILE_NOT_FOUND) return exam::ValueState{};
    if (rc != ERROR_SUCCESS) return Failed(error, rc);
    const std::wstring valueName = winbase::Wide(name);
    std::string data(16, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD type = 0, size = static_cast<DWORD>(data.size());
      rc = ::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                              &size);
      // A 40-byte value fails the first 16-byte read, reports 40 and fits on the second. A size
      // above kMostBytes is not retried and leaves through the error return below.
      if (rc == ERROR_MORE_DATA && size <= kMostBytes) {
        data.resize(size);  // it may grow meanwhile: asked again
        continue;
      }
      if (rc == ERROR_FILE_NOT_FOUND) return exam::ValueState{};
      if (rc != ERROR_SUCCESS) return Failed(error, rc);
      // Cuts the buffer to the bytes delivered: a REG_DWORD leaves 4 of the 16.
      data.resize(std::min<std::size_t>(size, data.size()));
      return exam::ValueState{true, type, std::move(data)};
    }
    error = "the value is larger than a policy value or keeps changing";
    return std::nullopt;
  }

  // Here nullopt means success and a text means failure, the reverse of Read.
  std::optional<std::string> Write(std::string_view user, std::string_view path, std::string_view name,
                                   const exam::ValueState& state) override {
    winbase::unique_hkey key;
    const std::wstring valueName = winbase::Wide(name);
    if (!state.present) {
      LSTATUS rc = Open(user, path, KEY_SET_VALUE, key);
      if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;  // no key: no value
      if (rc == ERROR_SUCCESS) rc = ::RegDeleteValueW(key.get(), valueName.c_str());
      // Deleting what is already gone succeeds, so repeating the call does no harm.
      if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
      return Text(rc);
    }
    const std::wstring full = FullPath(user, path);
    // Opens the key if it exists, otherwise creates it along with missing parents.
    LSTATUS rc = ::RegCreateKeyExW(Root(user), full.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr);
    if (rc == ERROR_SUCCESS) {
      rc = ::RegSetValueExW(key.get(), valueName.c_str(), 0, state.type,
                            reinterpret_cast<const BYTE*>(state.data.data()), static_cast<DWORD>(state.data.size()));
    }
    if (rc == ERROR_SUCCESS) return std::nullopt;
    return Text(rc);
  }

  bool Chosen(std::string_view choice) override { return !base::SwitchesOff(ReadMachineValue(choice)); }

 private:
  static constexpr DWORD kMostBytes = 4096;

  static HKEY Root(std::string_view user) { return user.empty() ? HKEY_LOCAL_MACHINE : HKEY_USERS; }
  // User S-1-5-18 with path Software\X gives S-1-5-18\Software\X; without a user the path stands
  // alone.
  static std::wstring FullPath(std::string_view user, std::string_view path) {
    std::wstring full;
    if (!user.empty()) full.append(winbase::Wide(user)).append(L"\\");
    full.append(winbase::Wide(path));
    return full;
  }
  // The key, in the 64-bit view where the system reads machine policies.
  static LSTATUS Open(std::string_view user, std::string_view path, REGSAM access, winbase::unique_hkey& key) {
    return ::RegOpenKeyExW(Root(user), FullPath(user, path).c_str(), 0, access | KEY_WOW64_64KEY, key.put());
  }
  static std::string Text(LSTATUS rc) {
    std::string text = winbase::ErrorText(static_cast<DWORD>(rc));
    text.append(" (").append(std::to_string(rc)).append(")");
    return text;
  }
  static std::optional<exam::ValueState> Failed(std::string& error, LSTATUS rc) {
    error = Text(rc);
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<agent::PolicyRegistry> MakePolicyRegistry() { return std::make_unique<Registry>(); }

}  // namespace win
