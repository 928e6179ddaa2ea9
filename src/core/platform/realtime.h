#pragma once
// Real-time scheduling for the thread that renders audio. In this order:
// SCHED_FIFO asked of the kernel, which grants it within the user's
// RLIMIT_RTPRIO, or beyond it to a process with CAP_SYS_NICE (a service
// given it, or root); otherwise rtkit (org.freedesktop.RealtimeKit1 on the system bus), the
// desktop's broker for audio threads, which needs RLIMIT_RTTIME set first;
// otherwise the thread stays as it is. Both steps may block (rtkit is a D-Bus
// round trip, bounded by kRtkitTimeout): call it where a short wait is fine,
// never from an audio callback.

#include <sys/types.h>

#include <chrono>
#include <string>

#include "core/platform/result.h"

namespace keltro::core {

// How the calling thread was given real-time scheduling, if it was.
enum class RealtimeGrant { None, Direct, Rtkit };

// What the calling thread got.
struct SchedulingOutcome {
  bool realtime = false;
  RealtimeGrant grant = RealtimeGrant::None;
  int priority = 0;  // the SCHED_FIFO priority when realtime
  int limit = 0;     // RLIMIT_RTPRIO's soft limit (-1: unlimited)
  int error = 0;     // errno of a refused direct request, 0 when it succeeded
  // Why rtkit did not grant it, when it was asked.
  std::string rtkit_error;
};

// Priority asked for when the limit allows more: high enough to run before
// ordinary work, below the sound server's own threads.
inline constexpr int kAudioThreadPriority = 10;

// Longest wait for rtkit's answers.
inline constexpr std::chrono::milliseconds kRtkitTimeout{1000};

// Asks for SCHED_FIFO at kAudioThreadPriority (or RLIMIT_RTPRIO when it is
// lower but not 0); when the kernel refuses, asks rtkit for the calling
// thread.
SchedulingOutcome request_realtime_scheduling() noexcept;

// The first step alone, for the calling thread: never blocks.
SchedulingOutcome request_realtime_directly() noexcept;

// The second step: asks rtkit for thread `tid` of this process and records
// the answer in `outcome` (granted, or why not).
void ask_rtkit_for(pid_t tid, SchedulingOutcome& outcome) noexcept;

// Asks rtkit to make the thread `tid` of this process SCHED_FIFO at
// `priority` (lowered to rtkit's MaxRealtimePriority). Sets RLIMIT_RTTIME to
// rtkit's RTTimeUSecMax first when it is unlimited or higher, as rtkit
// refuses threads that could run unbounded. Answers the priority granted.
Result<int> rtkit_make_thread_realtime(pid_t tid, int priority);

// One log line's text for the outcome ("real-time scheduling (...)" or
// "normal scheduling (...)").
std::string describe_scheduling(const SchedulingOutcome& outcome);

}  // namespace keltro::core
