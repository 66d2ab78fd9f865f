#include "exam/desk.h"

#include <mutex>

#include "base/output.h"
#include "exam/lock_record.h"
#include "exam/winkey.h"

namespace exam {

std::optional<std::string> LocalDesk::TaskBar(const Caller&, std::string_view act) {
  return ClientTaskBar(system_, act);
}

void LocalDesk::Lock(const Caller&) {
  if (store_) store_->Write(LockRecordText(kNoSession));
  // The primary taskbar and every secondary one; while the enter waits, a
  // taskbar window that appears (explorer restarted) is hidden too.
  if (auto err = HideTaskBarsForLock(system_)) base::LogLine("hide taskbar err", *err);
  // Waits on this thread until exit or the unlock gesture posts it a quit
  // message.
  BanWinKey(system_);
  // The gesture ended this lock, or exit did; a lock made since keeps the record.
  if (store_ && !Locked()) store_->Remove();
}

void LocalDesk::Unlock(const Caller&) {
  EndTaskBarWatch();
  if (auto err = ShowTaskBarsAfterLock(system_)) base::LogLine("show taskbar err", *err);
  ReleaseAll(system_);
  if (store_) store_->Remove();
}

bool LocalDesk::Locked() {
  TaskbarWatch& w = TheHookState().taskbars;
  std::lock_guard lock(w.mu);
  return w.locked;
}

void RestoreLeftBehind(System& system, StateStore& store) {
  if (!LeftBehind(store.Read())) return;
  if (auto err = ShowTaskBarsAfterLock(system)) base::LogLine("show taskbar err", *err);
  base::LogLine(kRestoredLine);
  store.Remove();
}

}  // namespace exam
