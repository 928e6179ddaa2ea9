#pragma once
// Times each dispatch on the host's event-loop thread and reports every one
// that held the loop longer than the limit, with the command's name.
//
// A hold is the dispatch's wall time less the time the kernel kept the
// thread waiting for a processor (the run-queue wait of
// /proc/thread-self/schedstat): what the dispatch itself spent running or
// blocked, so that a loaded machine does not make a quick command look slow.
// Where the kernel does not keep that figure, the wall time counts whole.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace keltro::host {

struct LoopHold {
  std::string command;
  std::chrono::nanoseconds held{0};
};

using LoopHoldReport = std::function<void(const LoopHold& hold)>;

// Instrumented builds run every instruction several times slower; the waits
// this check is for (a device open, a socket close, a retry) last hundreds
// of milliseconds in any build.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kInstrumentedSlowdown = 10;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kInstrumentedSlowdown = 3;
#else
inline constexpr int kInstrumentedSlowdown = 1;
#endif

class LoopWatch {
 public:
  // 50 ms in the optimised build.
  static constexpr std::chrono::milliseconds kLimit{50 * kInstrumentedSlowdown};
  // For work that starts many threads at once (the set-up step) or runs
  // while its own threads keep every processor busy (the soaks): a lock
  // holder, or a thread holding the address-space lock, can then wait a
  // few hundred milliseconds for a processor on two busy cores. The waits
  // this check is for (a device open bounded at seconds, a socket close, a
  // retry) last longer still.
  static constexpr std::chrono::milliseconds kBusyLimit{10 * kLimit};

  explicit LoopWatch(LoopHoldReport report, std::chrono::nanoseconds limit = kLimit)
      : report_(std::move(report)), limit_(limit) {}

  // Runs the dispatch on the calling thread and reports it when it held the
  // thread longer than the limit.
  void measure(std::string_view command, const std::function<void()>& dispatch);
  // The same against a limit of its own.
  void measure(std::string_view command, const std::function<void()>& dispatch, std::chrono::nanoseconds limit);
  // The same for a job that answers the names of what it dispatched (a
  // call's text is read before its command is known); `unnamed` names a
  // job that dispatched nothing.
  void measure_named(std::string_view unnamed, const std::function<std::string()>& dispatch);

  // The longest hold seen so far (empty command before the first dispatch).
  LoopHold longest();

 private:
  void record(std::string command, std::chrono::steady_clock::time_point start, std::chrono::nanoseconds waited_before,
              std::chrono::nanoseconds limit);

  LoopHoldReport report_;
  std::chrono::nanoseconds limit_;
  std::mutex mutex_;
  LoopHold longest_;
};

// The calling thread's time spent waiting on a run queue so far, or none.
std::chrono::nanoseconds run_queue_wait();

}  // namespace keltro::host
