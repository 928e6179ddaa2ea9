#pragma once
// The process's one pool for blocking work: decoding, file access, dialogs,
// device probes and network waits, from whichever subsystem has them. It
// grows to 512 workers ("blocking") and retires a worker idle for 10 s.
//
// Beside it, the bulk pool: long work that is mostly CPU (a call's big
// argument text read, an 8 MiB library imported), run on background
// workers (elastic_pool.h) so that on two cores the event loop, a play's
// decode and the sound threads run first. It grows to 8 workers ("bulk").
//
// Each pool is made by its first use, which starts its spawner on that
// thread (see elastic_pool.h): the command layer's runtime, made by the
// set-up on the event-loop thread, uses both first. They live to the end of
// the process and are never shut down: a part
// that must stop taking work at its own close (the command layer's runtime)
// keeps that rule in front of it.

#include <future>
#include <optional>
#include <type_traits>

#include "core/platform/elastic_pool.h"

namespace keltro::core {

ElasticPool& blocking_pool();
ElasticPool& bulk_pool();

// Whether the calling thread runs below the process's priority (a bulk
// worker).
bool this_thread_is_lowered();

// Runs `work` at the process's priority and answers what it answers: at once
// on a thread that is not lowered, else on the blocking pool while the
// caller waits (holding no lock of its own, it holds up nobody). For work
// that takes a lock a live path waits for: a lowered thread holding it would
// hold up the play or stop behind it for as long as the CPU goes to others.
// Runs it on the caller when the pool takes no work.
template <class Work>
std::invoke_result_t<Work&> run_unlowered(Work&& work) {
  using Answer = std::invoke_result_t<Work&>;
  if (!this_thread_is_lowered()) return work();
  std::promise<Answer> promise;
  auto answer = promise.get_future();
  // A job destroyed unrun breaks its promise: the work then runs here.
  const bool posted = blocking_pool().post([&work, promise = std::move(promise)]() mutable {
    try {
      if constexpr (std::is_void_v<Answer>) {
        work();
        promise.set_value();
      } else {
        promise.set_value(work());
      }
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  if (posted) {
    try {
      return answer.get();
    } catch (const std::future_error& broken) {
      if (broken.code() != std::future_errc::broken_promise) throw;
    }
  }
  return work();
}

}  // namespace keltro::core
