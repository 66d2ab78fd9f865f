#pragma once
// The registry of the lock's policies in memory: hives by SID (empty for the
// machine's), each value by key and name; a hive can be unloaded, a write can
// be made to fail, and the site's choices are a set of switches turned off.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "agent/policies.h"

namespace agenttest {

class FakePolicyRegistry final : public agent::PolicyRegistry {
 public:
  using Where = std::tuple<std::string, std::string, std::string>;  // user, key, name

  std::optional<std::string> SessionUser(std::uint32_t session) override {
    std::lock_guard lock(mu);
    auto it = users.find(session);
    if (it == users.end()) return std::nullopt;
    return it->second;
  }
  bool Loaded(std::string_view user) override {
    std::lock_guard lock(mu);
    return user.empty() || !unloaded.contains(std::string(user));
  }
  std::optional<exam::ValueState> Read(std::string_view user, std::string_view key, std::string_view name,
                                       std::string& error) override {
    std::lock_guard lock(mu);
    if (unloaded.contains(std::string(user))) {
      error = "The system cannot find the file specified.";
      return std::nullopt;
    }
    if (unreadable) {
      error = "Access is denied.";
      return std::nullopt;
    }
    auto it = values.find(Where(user, key, name));
    return it == values.end() ? exam::ValueState{} : it->second;
  }
  std::optional<std::string> Write(std::string_view user, std::string_view key, std::string_view name,
                                   const exam::ValueState& state) override {
    std::lock_guard lock(mu);
    if (unloaded.contains(std::string(user)) || failWrites) return std::string("Access is denied.");
    ++writes;
    if (state.present) {
      values[Where(user, key, name)] = state;
    } else {
      values.erase(Where(user, key, name));
    }
    return std::nullopt;
  }
  bool Chosen(std::string_view choice) override {
    std::lock_guard lock(mu);
    return !off.contains(std::string(choice));
  }

  // The value as the registry holds it now; absent when none.
  exam::ValueState Value(const std::string& user, std::string_view name) {
    std::lock_guard lock(mu);
    const agent::Policy* p = agent::FindPolicy(name);
    auto it = values.find(Where(user, std::string(p->key), std::string(name)));
    return it == values.end() ? exam::ValueState{} : it->second;
  }
  void Put(const std::string& user, std::string_view name, const exam::ValueState& state) {
    std::lock_guard lock(mu);
    values[Where(user, std::string(agent::FindPolicy(name)->key), std::string(name))] = state;
  }

  std::mutex mu;
  std::map<std::uint32_t, std::string> users{{1, "S-1-5-21-1-2-3-1001"}};
  std::map<Where, exam::ValueState> values;
  std::set<std::string> unloaded, off;
  bool unreadable = false, failWrites = false;
  int writes = 0;
};

// A REG_DWORD of that value.
inline exam::ValueState Dword(std::uint32_t v) {
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
  return {true, 4, data};
}

}  // namespace agenttest
