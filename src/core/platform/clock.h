/*
 * Lets code read wall time and monotonic time through one interface, so that a clock moved by hand
 * can take the place of the real one. The real clock keeps no state; the manual one guards both
 * its times with one mutex, so one thread may move them while others read.
 */
#pragma once
// Time sources, injectable where behaviour depends on time (quiet periods,
// hold times, time stamps).

#include <chrono>
#include <memory>
#include <mutex>

namespace keltro::core {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
};

// The process-wide real clock.
std::shared_ptr<const Clock> system_clock();

// A clock that moves only when told to (tests).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point system_start = {})
      : system_(system_start) {}

  std::chrono::system_clock::time_point system_now() const override {
    std::lock_guard lock(mutex_);
    return system_;
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard lock(mutex_);
    return steady_;
  }
  // Moves both times together; the cast drops whatever is finer than the system clock's own tick.
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    steady_ += by;
  }
  // Sets the wall time alone, forwards or backwards; the steady time stays, as it does when a real
  // system clock is reset.
  void set_system(std::chrono::system_clock::time_point at) {
    std::lock_guard lock(mutex_);
    system_ = at;
  }

 private:
  // Mutable because the const readers lock it too.
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point system_;
  std::chrono::steady_clock::time_point steady_{};
};

}  // namespace keltro::core
