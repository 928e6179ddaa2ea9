#pragma once
// The process's connection to the PulseAudio server: one context on one
// threaded main loop, shared by every stream of the PulseHost that made it
// (a server accepts 64 connections in all, shared by every program). The loop
// thread runs every stream's callbacks; it asks for real-time scheduling once
// when it starts (unless the options say not to) and logs what it got.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/output/pulse_host.h"
#include "core/platform/realtime.h"
#include "core/platform/result.h"

namespace keltro::audio {

class PulseContext {
 public:
  using Millis = std::chrono::milliseconds;

  // Connects, waiting at most the options' connect timeout for the server.
  static core::Result<std::shared_ptr<PulseContext>> connect(const PulseOptions& options);

  // Disconnects and stops the loop thread; never called on that thread.
  ~PulseContext();
  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;

  // Holds the loop lock (callbacks never run meanwhile, except inside wait).
  class Lock {
   public:
    explicit Lock(const PulseContext& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // With the lock held: waits until `done()` or the timeout; false on
  // timeout. Callbacks that change what `done` reads call signal().
  template <class Done>
  bool wait(Millis timeout, Done done);
  // With the lock held: waits for an operation to finish (and releases it);
  // false on timeout or when there was no operation.
  bool wait_operation(pa_operation* op, Millis timeout);
  // Wakes the waits (from a callback).
  void signal() const { pa_threaded_mainloop_signal(loop_, 0); }

  // The server still holds the connection.
  bool usable() const { return usable_.load(std::memory_order_acquire); }
  // With the lock held: the text of the context's last error.
  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // What the loop thread got when it asked for real-time scheduling, once
  // the answer has come (rtkit's within core::kRtkitTimeout); empty when it
  // did not come within `timeout`.
  std::optional<core::SchedulingOutcome> loop_scheduling(Millis timeout) const;

 private:
  // The loop thread's answer, shared with the thread that asks rtkit.
  struct SchedulingReport {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<core::SchedulingOutcome> outcome;
    bool ask = true;  // false: the thread stays at normal priority
    void report(const core::SchedulingOutcome& got);
  };

  PulseContext() = default;
  // With the lock held: waits until the context is ready or failed.
  core::Status wait_ready(Millis timeout);
  static void on_state(pa_context* context, void* user);
  static void on_loop_thread_start(pa_threaded_mainloop* loop, void* user);
  // Adds a timer that ends a wait; nullptr when none could be added.
  pa_time_event* add_timer(Millis timeout, bool& fired);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool running_ = false;
  std::atomic<bool> usable_{false};
  std::shared_ptr<SchedulingReport> scheduling_ = std::make_shared<SchedulingReport>();
};

template <class Done>
bool PulseContext::wait(Millis timeout, Done done) {
  bool fired = false;
  pa_time_event* timer = add_timer(timeout, fired);
  bool ok = true;
  while (!done()) {
    if (fired || timer == nullptr) {
      ok = done();
      break;
    }
    pa_threaded_mainloop_wait(loop_);
  }
  if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  return ok;
}

}  // namespace keltro::audio
