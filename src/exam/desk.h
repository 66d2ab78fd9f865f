#pragma once
// Where the exam lock lives. Run by hand, the program locks its own desktop
// (LocalDesk: the hook on the enter request's thread). As the Windows service,
// it locks the caller's session through the session agent (agent/host.h).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "exam/lock.h"

namespace exam {

class System;
class StateStore;

// Who called: the two ends of the request's connection ("ip:port"), from
// which the service finds the caller's session.
struct Caller {
  std::string localEndpoint;   // the service's end
  std::string remoteEndpoint;  // the client's end
};

class Desk {
 public:
  virtual ~Desk() = default;
  // GET /exam/taskbar: "hide" or "show" on the primary taskbar; the error text
  // of a failed ShowWindow.
  virtual std::optional<std::string> TaskBar(const Caller& caller, std::string_view act) = 0;
  // Enter: hides the taskbars (a failure logged as "hide taskbar err"), locks
  // the keyboard, and returns when the lock ends (exit, the unlock gesture,
  // the lock lost, the service stopping).
  virtual void Lock(const Caller& caller) = 0;
  // Exit: ends every lock and shows the taskbars (a failure logged as "show
  // taskbar err").
  virtual void Unlock(const Caller& caller) = 0;
  // Whether an exam lock is in force now.
  virtual bool Locked() = 0;
};

// The lock in this process, on this desktop: it owns the exam::Lock. With a
// state store, a lock is recorded there while it lasts (see lock_record.h).
class LocalDesk final : public Desk {
 public:
  // With the build's unlock gesture (BuildGesture), or the one given.
  explicit LocalDesk(System& system, StateStore* store = nullptr);
  LocalDesk(System& system, StateStore* store, Gesture gesture);
  std::optional<std::string> TaskBar(const Caller& caller, std::string_view act) override;
  void Lock(const Caller& caller) override;
  void Unlock(const Caller& caller) override;
  bool Locked() override;

  // The health ping of the hook thread (exam::Lock::AskHookThread).
  bool AskHookThread(std::function<void(const HookHealth&)> answer) { return lock_.AskHookThread(std::move(answer)); }
  // The lock itself.
  exam::Lock& KeyLock() { return lock_; }

 private:
  StateStore* store_;
  exam::Lock lock_;
};

// At start: when the state file says a lock was left behind, shows every
// taskbar (a failure logged as "show taskbar err"), writes the log line
// kRestoredLine and removes the record.
void RestoreLeftBehind(System& system, StateStore& store);
inline constexpr const char* kRestoredLine = "taskbars shown: an exam lock of an earlier run was never ended";

}  // namespace exam
