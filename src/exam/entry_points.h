#pragma once
// A system library loaded on the first call of any of its entry points, and
// each entry point resolved by name on its own first call, once per process.
// Filling is done under one lock, so two threads that make their first call
// at the same time load and resolve only once; after that an entry is read
// with one atomic load and no lock.
//
// A library that cannot be loaded or an entry point that cannot be resolved is
// a fault that abandons the calling operation: Get throws EntryPointError (a
// request then gets the failure recovery's 500). The next call tries again.
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

namespace exam {

struct EntryPointError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Any function pointer; callers cast it back to the entry point's own type.
using AnyProc = void (*)();

class LazyLibrary {
 public:
  // load returns the module handle or nullptr; resolve returns the entry point or nullptr.
  using Loader = std::function<void*()>;
  using Resolver = std::function<AnyProc(void* module, const char* name)>;

  LazyLibrary(std::string name, Loader load, Resolver resolve)
      : name_(std::move(name)), load_(std::move(load)), resolve_(std::move(resolve)) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  const std::string& Name() const { return name_; }

 private:
  friend class LazyProc;
  // Called with mu_ held.
  AnyProc ResolveLocked(const char* proc) {
    if (module_ == nullptr) {
      module_ = load_();
      if (module_ == nullptr) throw EntryPointError("cannot load " + name_ + " from the system directory");
    }
    AnyProc p = resolve_(module_, proc);
    if (p == nullptr) throw EntryPointError("cannot find " + std::string(proc) + " in " + name_);
    return p;
  }

  std::string name_;
  Loader load_;
  Resolver resolve_;
  std::mutex mu_;
  void* module_ = nullptr;
};

class LazyProc {
 public:
  LazyProc(LazyLibrary& library, const char* name) : library_(library), name_(name) {}
  LazyProc(const LazyProc&) = delete;
  LazyProc& operator=(const LazyProc&) = delete;

  AnyProc Get() {
    AnyProc p = proc_.load(std::memory_order_acquire);
    if (p != nullptr) return p;
    std::lock_guard lock(library_.mu_);
    p = proc_.load(std::memory_order_relaxed);
    if (p == nullptr) {
      p = library_.ResolveLocked(name_);
      proc_.store(p, std::memory_order_release);
    }
    return p;
  }

  template <class Fn>
  Fn* As() {
    return reinterpret_cast<Fn*>(Get());
  }

 private:
  LazyLibrary& library_;
  const char* name_;
  std::atomic<AnyProc> proc_{nullptr};
};

}  // namespace exam
