/*
 * Switches the exam's registry policies on for a session and later gives each value back its
 * recorded state. Apply walks kPolicies and Restore walks the journal, a vector shared with the
 * lock record, whose entries are told apart by user and value name. Apply saves a new entry before
 * it writes the registry, while Restore writes the registry before it erases and saves, so an
 * interruption leaves an entry too many rather than one too few.
 */
#include "agent/policies.h"

#include <algorithm>

#include "base/output.h"

namespace agent {

namespace {

constexpr std::uint32_t kRegDword = 4;

bool Same(const exam::PolicyEntry& e, std::string_view user, std::string_view name) {
  return e.user == user && e.name == name;
}

}  // namespace

const Policy* FindPolicy(std::string_view name) {
  for (const Policy& p : kPolicies) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// The length 4 is needed: built from the literal alone, the string would end at the first zero
// byte and hold one byte instead of a little-endian DWORD.
exam::ValueState PolicyOn() { return {true, kRegDword, std::string("\x01\x00\x00\x00", 4)}; }

std::string StateText(const exam::ValueState& state) {
  if (!state.present) return "absent";
  if (state.type == kRegDword && state.data.size() == 4) {
    std::uint32_t v = 0;
    // Runs from the last byte to the first, so the bytes 00 01 00 00 give 256.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(state.data[static_cast<std::size_t>(i)]);
    return "REG_DWORD " + std::to_string(v);
  }
  std::string text = "type ";
  text.append(std::to_string(state.type)).append(", ").append(std::to_string(state.data.size())).append(" bytes");
  return text;
}

std::string OwnerText(const std::string& user) { return user.empty() ? std::string("the machine") : "user " + user; }

void PolicyJournal::TellOnce(const exam::PolicyEntry& e, const std::string& cause) {
  // The cause is part of the key, so an entry that starts to wait for another reason is logged
  // again.
  std::string key = e.user;
  key.append(" ").append(e.name).append(" ").append(cause);
  if (!told_.insert(key).second) return;
  base::LogLine(kPolicyWaitsLine, e.name, "for", OwnerText(e.user) + ":", cause);
}

void PolicyJournal::Apply(std::uint32_t session) {
  const std::optional<std::string> sid = registry_.SessionUser(session);
  for (const Policy& p : kPolicies) {
    if (!registry_.Chosen(p.choice)) {
      base::LogLine(kPolicyLeftAloneLine, p.name, "(HKLM\\Software\\Pellomar\\" + std::string(p.choice), "is 0)");
      continue;
    }
    if (p.user && !sid) {
      base::LogLine(kPolicyNotSetLine, p.name, "for session", session, "no user found in the session");
      continue;
    }
    const std::string user = p.user ? *sid : std::string();
    const std::string who = OwnerText(user);
    // An entry found here still awaits its restore, and the value may be the lock's own 1;
    // recording that as the earlier state would make Restore leave the policy on.
    auto recorded = std::find_if(journal_.begin(), journal_.end(),
                                 [&](const exam::PolicyEntry& e) { return Same(e, user, p.name); });
    if (recorded == journal_.end()) {
      std::string error;
      const std::optional<exam::ValueState> before = registry_.Read(user, p.key, p.name, error);
      if (!before) {
        base::LogLine(kPolicyNotSetLine, p.name, "for", who + ":", error);
        continue;
      }
      journal_.push_back({user, std::string(p.name), *before});
      if (!save_()) {
        journal_.pop_back();
        base::LogLine(kPolicyNotSetLine, p.name, "for", who + ":", "the lock record could not be written");
        continue;
      }
      // push_back may have moved the elements, so the iterator from find_if no longer holds.
      recorded = journal_.end() - 1;
    }
    const std::string before = StateText(recorded->before);
    if (std::optional<std::string> error = registry_.Write(user, p.key, p.name, PolicyOn())) {
      base::LogLine(kPolicyNotSetLine, p.name, "for", who + ":", *error);
      continue;
    }
    base::LogLine(kPolicySetLine, p.name, "for", who, "(before the exam:", before + ")");
  }
}

bool PolicyJournal::Restore() {
  bool changed = false;
  for (auto it = journal_.begin(); it != journal_.end();) {
    const exam::PolicyEntry& e = *it;
    const Policy* policy = FindPolicy(e.name);
    // An owner that does not fit the policy also drops the entry: NoLogoff with an empty user, or
    // HideFastUserSwitching with a SID.
    if (!policy || policy->user == e.user.empty()) {  // no value of ours: never written by the lock
      it = journal_.erase(it);
      changed = true;
      continue;
    }
    if (!e.user.empty() && !registry_.Loaded(e.user)) {
      TellOnce(e, "the user's hive is not loaded; it is restored once it is");
      ++it;
      continue;
    }
    std::string error;
    // A failed read leaves now empty, which skips both comparisons; the write is still tried.
    const std::optional<exam::ValueState> now = registry_.Read(e.user, policy->key, e.name, error);
    if (now && *now == e.before) {  // already as before the exam
      it = journal_.erase(it);
      changed = true;
      continue;
    }
    if (now && *now != PolicyOn()) {
      base::LogLine(kPolicyChangedLine, e.name, "for", OwnerText(e.user), "is", StateText(*now),
                    "(changed by someone else); the state before the exam wins");
    }
    if (std::optional<std::string> failed = registry_.Write(e.user, policy->key, e.name, e.before)) {
      TellOnce(e, *failed);
      ++it;
      continue;
    }
    // Logged before the erase, because e refers to the entry itself.
    base::LogLine(kPolicyRestoredLine, e.name, "for", OwnerText(e.user), "to", StateText(e.before));
    it = journal_.erase(it);
    changed = true;
  }
  if (changed) save_();
  if (journal_.empty()) told_.clear();
  return journal_.empty();
}

}  // namespace agent
