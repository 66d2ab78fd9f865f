#pragma once
// The machine's own policies that reach the Ctrl+Alt+Del screen, which no
// program can hook: during an exam lock in service mode, Task Manager, locking
// the workstation, changing the password and signing out are off for the
// candidate, and switching user is off for the machine. Each value's state
// before the lock goes into the lock record's journal before the value is
// written; every end of the lock puts back exactly the recorded states.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "exam/lock_record.h"

namespace agent {

// The registry as the service reaches it. `user` is the SID of the user whose
// hive (HKEY_USERS\SID) holds the value, empty for HKEY_LOCAL_MACHINE.
class PolicyRegistry {
 public:
  virtual ~PolicyRegistry() = default;
  // The SID of the user logged on in the session; nothing when there is none.
  virtual std::optional<std::string> SessionUser(std::uint32_t session) = 0;
  // Whether the user's hive is loaded now (the machine's always is).
  virtual bool Loaded(std::string_view user) = 0;
  // The value's state under the key; an error text when it cannot be read.
  // A missing key or value is the state "absent", no error.
  virtual std::optional<exam::ValueState> Read(std::string_view user, std::string_view key, std::string_view name,
                                               std::string& error) = 0;
  // Gives the value that state (absent: deletes it; a missing value is no
  // error), creating the key when needed; an error text when it failed.
  virtual std::optional<std::string> Write(std::string_view user, std::string_view key, std::string_view name,
                                           const exam::ValueState& state) = 0;
  // The site's choice for a policy: off only when HKLM\Software\Pellomar\CHOICE
  // is a REG_DWORD 0; on when it is absent or anything else.
  virtual bool Chosen(std::string_view choice) = 0;
};

struct Policy {
  std::string_view name;    // the value
  bool user;                // in the candidate's hive; else the machine's
  std::string_view key;     // under the hive
  std::string_view choice;  // the site's switch under HKLM\Software\Pellomar
};

inline constexpr std::string_view kSystemPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
inline constexpr std::string_view kExplorerPolicies =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
inline constexpr Policy kPolicies[] = {
    {"DisableTaskMgr", true, kSystemPolicies, "LockDisableTaskMgr"},
    {"DisableLockWorkstation", true, kSystemPolicies, "LockDisableLockWorkstation"},
    {"DisableChangePassword", true, kSystemPolicies, "LockDisableChangePassword"},
    {"NoLogoff", true, kExplorerPolicies, "LockNoLogoff"},
    {"HideFastUserSwitching", false, kSystemPolicies, "LockHideFastUserSwitching"},
};
// The policy of that value name; nothing for any other name.
const Policy* FindPolicy(std::string_view name);
// What the lock writes: REG_DWORD 1.
exam::ValueState PolicyOn();
// "absent", "REG_DWORD 0", or "type T, N bytes" for the log.
std::string StateText(const exam::ValueState& state);
// Whose value it is, for the log: "user SID", or "the machine" for an empty user.
std::string OwnerText(const std::string& user);

inline constexpr const char* kPolicySetLine = "exam policy set:";
inline constexpr const char* kPolicyNotSetLine = "exam policy not set:";
inline constexpr const char* kPolicyLeftAloneLine = "exam policy left alone by the site's choice:";
inline constexpr const char* kPolicyRestoredLine = "exam policy restored:";
inline constexpr const char* kPolicyChangedLine = "exam policy changed during the exam:";
inline constexpr const char* kPolicyWaitsLine = "exam policy not restored yet:";

// The journal's rule over a registry. The journal is the lock record's;
// `save` writes the record and says whether it was written.
class PolicyJournal {
 public:
  PolicyJournal(PolicyRegistry& registry, std::vector<exam::PolicyEntry>& journal, std::function<bool()> save)
      : registry_(registry), journal_(journal), save_(std::move(save)) {}

  // A lock begins in the session: each policy the site chose is recorded
  // (unless the journal already holds its earlier state, which stays the one
  // to restore), the journal saved, and only then the value set. A value
  // whose state cannot be read or recorded is not set.
  void Apply(std::uint32_t session);
  // Puts back every recorded state it can and drops those entries from the
  // journal (saved): a value someone else changed meanwhile is logged and
  // put back all the same; a value already as recorded is dropped without a
  // write; an entry whose hive is not loaded, or whose write fails, stays for
  // the next call (logged once). True when the journal is empty afterwards.
  bool Restore();

 private:
  // Logs a waiting entry's line once per cause.
  void TellOnce(const exam::PolicyEntry& e, const std::string& cause);

  PolicyRegistry& registry_;
  std::vector<exam::PolicyEntry>& journal_;
  std::function<bool()> save_;
  std::set<std::string> told_;
};

}  // namespace agent
