// base::Mutex and base::CondVar on Windows: the system's slim reader/writer
// lock and condition variable.
#include <windows.h>

#include "base/sync.h"

namespace base {

// The slim lock and condition variable live in a pointer-sized field each;
// their all-zero value is the initial one.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

void Mutex::lock() { ::AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_)); }
bool Mutex::try_lock() { return ::TryAcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_)) != 0; }
void Mutex::unlock() { ::ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_)); }

void CondVar::notify_one() { ::WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&cv_)); }
void CondVar::notify_all() { ::WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&cv_)); }

bool CondVar::WaitMs(std::unique_lock<Mutex>& lock, unsigned long ms) {
  return ::SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&cv_),
                                     reinterpret_cast<PSRWLOCK>(&lock.mutex()->lock_), ms, 0) != 0;
}

}  // namespace base
