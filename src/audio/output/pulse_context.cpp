/*
 * Brings up one PulseAudio connection, runs its loop thread and supplies the timed waits that
 * streams and queries share. The context is set up before the loop thread exists; once that thread
 * runs, other threads touch the context under the loop lock. Callbacks change state and signal,
 * and a waiter wakes, tests its condition again and sleeps on if it does not hold yet. The
 * scheduling result has its own mutex and condition variable, because it may come from a thread
 * that never takes the loop lock.
 */
#include "audio/output/pulse_context.h"

#include <pulse/rtclock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"
#include "core/platform/realtime.h"

namespace keltro::audio {
namespace {

void log_scheduling(const core::SchedulingOutcome& outcome) {
  core::logger(core::log_target::audio_engine).info("audio thread: {}", core::describe_scheduling(outcome));
}

}  // namespace

core::Result<std::shared_ptr<PulseContext>> PulseContext::connect(const PulseOptions& options) {
  std::shared_ptr<PulseContext> conn(new PulseContext());
  conn->loop_ = pa_threaded_mainloop_new();
  if (conn->loop_ == nullptr) return core::fail("cannot create a main loop");
  conn->context_ = pa_context_new(pa_threaded_mainloop_get_api(conn->loop_), options.client_name.c_str());
  if (conn->context_ == nullptr) return core::fail("cannot create a context");
  pa_context_set_state_callback(conn->context_, &PulseContext::on_state, conn.get());
  if (pa_context_connect(conn->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return core::fail("{}", pa_strerror(pa_context_errno(conn->context_)));
  }
  conn->scheduling_->ask = options.realtime;
  // Must be queued before the loop starts. The address passed is that of the member itself, which
  // outlives the callback because the destructor stops the loop before members go.
  pa_threaded_mainloop_once_unlocked(conn->loop_, &PulseContext::on_loop_thread_start, &conn->scheduling_);
  if (pa_threaded_mainloop_start(conn->loop_) < 0) return core::fail("cannot start the main loop");
  conn->running_ = true;
  // Declared after conn, so it is released first: when the wait fails, the destructor stops the
  // loop with the lock free.
  Lock lock(*conn);
  if (auto ready = conn->wait_ready(options.connect_timeout); !ready) return std::unexpected(ready.error());
  return conn;
}

PulseContext::~PulseContext() {
  if (loop_ == nullptr) return;
  if (running_) pa_threaded_mainloop_lock(loop_);
  if (context_ != nullptr) {
    // Cleared before the disconnect, whose state change would otherwise call on_state on an object
    // being destroyed.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (running_) {
    // Stopping joins the loop thread, which needs this lock to finish, so holding it here would
    // deadlock.
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
  }
  pa_threaded_mainloop_free(loop_);
}

void PulseContext::on_state(pa_context* context, void* user) {
  auto* self = static_cast<PulseContext*>(user);
  // Any state but ready clears the flag, so a dropped connection makes PulseHost open a new one.
  self->usable_.store(pa_context_get_state(context) == PA_CONTEXT_READY, std::memory_order_release);
  self->signal();
}

void PulseContext::SchedulingReport::report(const core::SchedulingOutcome& got) {
  log_scheduling(got);
  {
    std::lock_guard lock(mutex);
    outcome = got;
  }
  arrived.notify_all();
}

// An outcome once set stays, so later calls return at once. Empty means no answer in time, which
// build_output_stream treats like normal priority.
std::optional<core::SchedulingOutcome> PulseContext::loop_scheduling(Millis timeout) const {
  std::unique_lock lock(scheduling_->mutex);
  scheduling_->arrived.wait_for(lock, timeout, [&] { return scheduling_->outcome.has_value(); });
  return scheduling_->outcome;
}

void PulseContext::on_loop_thread_start(pa_threaded_mainloop*, void* user) {
  // Runs on the loop thread before anything else it does. SCHED_FIFO asked
  // for directly takes two system calls; rtkit, a D-Bus round trip, is asked
  // from a thread of its own so that the loop starts at once.
  core::name_this_thread("keltro-pulse");
  try {
    // The copy lets the rtkit thread report even after the context is gone.
    std::shared_ptr<SchedulingReport> report = *static_cast<std::shared_ptr<SchedulingReport>*>(user);
    if (!report->ask) {
      report->report(core::SchedulingOutcome{});
      return;
    }
    core::SchedulingOutcome direct = core::request_realtime_directly();
    if (direct.realtime) {
      report->report(direct);
      return;
    }
    // Taken here because the detached thread would get its own id.
    const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
    auto asked = core::start_detached("keltro-rtkit", core::log_target::audio_engine, [direct, tid, report]() mutable {
      core::ask_rtkit_for(tid, direct);
      report->report(direct);
    });
    if (!asked) {
      direct.rtkit_error = asked.error();
      report->report(direct);
    }
  } catch (...) {
    // nothing leaves a callback of the library
  }
}

core::Status PulseContext::wait_ready(Millis timeout) {
  const bool settled = wait(timeout, [&] {
    auto state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) return core::fail("the sound server did not answer within {} ms", timeout.count());
  // The wait also ends on a failed or terminated context, so settled alone does not mean
  // connected.
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) return core::fail("{}", last_error());
  return core::ok();
}

pa_time_event* PulseContext::add_timer(Millis timeout, bool& fired) {
  struct Timer {
    const PulseContext* self;
    bool* fired;
  };
  // The timer's user data lives in the event itself: freed with it.
  auto* data = new Timer{this, &fired};
  pa_time_event* event = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
        auto* t = static_cast<Timer*>(user);
        *t->fired = true;
        t->self->signal();
      },
      data);
  if (event == nullptr) {
    // Without an event no destroy callback will run, so the data is freed by hand.
    delete data;
    return nullptr;
  }
  pa_threaded_mainloop_get_api(loop_)->time_set_destroy(
      event, [](pa_mainloop_api*, pa_time_event*, void* user) { delete static_cast<Timer*>(user); });
  return event;
}

bool PulseContext::wait_operation(pa_operation* op, Millis timeout) {
  if (op == nullptr) return false;
  // True means only that the operation no longer runs; callers check its success themselves.
  const bool done = wait(timeout, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  // After a timeout the callback must not run, since its user data may be a local of the caller
  // that is about to return.
  if (!done) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

}  // namespace keltro::audio
