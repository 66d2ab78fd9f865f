#include "exam/desk.h"

#include "base/output.h"
#include "exam/exam.h"
#include "exam/lock_record.h"

namespace exam {

LocalDesk::LocalDesk(System& system, StateStore* store) : LocalDesk(system, store, BuildGesture()) {}

LocalDesk::LocalDesk(System& system, StateStore* store, Gesture gesture) : store_(store), lock_(system, gesture) {}

std::optional<std::string> LocalDesk::TaskBar(const Caller&, std::string_view act) { return lock_.ClientTaskBar(act); }

void LocalDesk::Lock(const Caller&) {
  if (store_) store_->Write(LockRecordText(kNoSession));
  // Returns when exit or the unlock gesture released this thread, or its
  // wait failed.
  lock_.Enter();
  // The gesture ended this lock, or exit did, or the wait of its last thread
  // failed; a lock made since keeps the record.
  if (store_ && !Locked()) store_->Remove();
}

void LocalDesk::Unlock(const Caller&) {
  lock_.Exit();
  if (store_) store_->Remove();
}

bool LocalDesk::Locked() { return lock_.Locked(); }

void RestoreLeftBehind(System& system, StateStore& store) {
  if (!LeftBehind(store.Read())) return;
  if (auto err = ShowTaskBarsAfterLock(system)) base::LogLine("show taskbar err", *err);
  base::LogLine(kRestoredLine);
  store.Remove();
}

}  // namespace exam
