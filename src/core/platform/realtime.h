#pragma once
// Real-time scheduling for the thread that renders audio: SCHED_FIFO where
// the user's RLIMIT_RTPRIO allows it, otherwise the thread stays as it is.
// Safe to call from an audio callback: two system calls, no allocation.

namespace keltro::core {

// What the calling thread got.
struct SchedulingOutcome {
  bool realtime = false;
  int priority = 0;  // the SCHED_FIFO priority when realtime
  int limit = 0;     // RLIMIT_RTPRIO's soft limit (-1: unlimited)
  int error = 0;     // errno of a refused request, 0 when none was made or it succeeded
};

// Priority asked for when the limit allows more: high enough to run before
// ordinary work, below the sound server's own threads.
inline constexpr int kAudioThreadPriority = 10;

// Asks for SCHED_FIFO at kAudioThreadPriority (or the limit when lower) when
// RLIMIT_RTPRIO permits any priority; never changes anything otherwise.
SchedulingOutcome request_realtime_scheduling() noexcept;

}  // namespace keltro::core
