#pragma once
// A mutex that remembers a failure while it was held.
//
// A guard released while an exception unwinds marks its mutex poisoned; every
// later lock() then answers the text "{name} lock poisoned" (for example
// "board lock poisoned"). The poisoned state is permanent, as callers expect:
// the guarded value may be half-changed.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/platform/result.h"

namespace keltro::core {

struct NoValue {};

template <class T = NoValue>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Releases the lock early; the guard is empty afterwards.
    void release() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poison();
      owner_ = nullptr;
      if (lock_.owns_lock()) lock_.unlock();
    }

    // Waits on the mutex's condition variable (see PoisonableMutex::notify_*).
    template <class Duration, class Predicate>
    bool wait_for(const Duration& timeout, Predicate predicate) {
      return owner_->condition_.wait_for(lock_, timeout, std::move(predicate));
    }
    template <class Predicate>
    void wait(Predicate predicate) {
      owner_->condition_.wait(lock_, std::move(predicate));
    }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}

    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  explicit PoisonableMutex(std::string name, T value = T{})
      : name_(std::move(name)), value_(std::move(value)) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Takes the lock; answers the poisoned text when an earlier holder failed.
  Result<Guard> lock() {
    Guard guard(*this);
    if (poisoned_.load(std::memory_order_acquire)) {
      guard.owner_ = nullptr;  // released without touching the state
      return fail("{} lock poisoned", name_);
    }
    return Result<Guard>(std::move(guard));
  }

  // Takes the lock unless it is poisoned; builds no text and allocates
  // nothing, for the audio callback.
  std::optional<Guard> lock_unless_poisoned() {
    Guard guard(*this);
    if (poisoned_.load(std::memory_order_acquire)) {
      guard.owner_ = nullptr;
      return std::nullopt;
    }
    return std::optional<Guard>(std::move(guard));
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void poison() { poisoned_.store(true, std::memory_order_release); }
  const std::string& name() const { return name_; }

  void notify_one() { condition_.notify_one(); }
  void notify_all() { condition_.notify_all(); }

 private:
  std::string name_;
  std::mutex mutex_;
  std::condition_variable condition_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace keltro::core
