// A value behind a mutex that remembers when a holder failed while holding it.
//
// When an exception unwinds through a held lock, the value may be half-updated; every later
// lock() then answers the state's "… poisoned" text instead of handing out the value.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "utils/result.hpp"

namespace qv {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), depth_(o.depth_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ && std::uncaught_exceptions() > depth_) owner_->poisoned_.store(true, std::memory_order_release);
    }
    T& operator*() const { return owner_->value_; }
    // Releases the lock while waiting, as a condition variable's own wait does.
    template <class Clock, class Duration>
    std::cv_status wait_until(std::condition_variable& changed, const std::chrono::time_point<Clock, Duration>& at) {
      return changed.wait_until(lock_, at);
    }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Lock(Guarded* owner, std::unique_lock<std::mutex> l)
        : owner_(owner), lock_(std::move(l)), depth_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int depth_;
  };

  template <class... Args>
  explicit Guarded(std::string poisoned_text, Args&&... args)
      : poisoned_text_(std::move(poisoned_text)), value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The value, or the poisoned text when an earlier holder failed.
  Result<Lock> lock() {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return Err{poisoned_text_};
    return Lock(this, std::move(l));
  }

  // The value even when poisoned, for the few callers that must write regardless.
  Lock lock_ignoring_poison() { return Lock(this, std::unique_lock<std::mutex>(mutex_)); }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  const std::string& poisoned_text() const { return poisoned_text_; }

 private:
  std::string poisoned_text_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace qv
