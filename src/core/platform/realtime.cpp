#include "core/platform/realtime.h"

#include <algorithm>
#include <cerrno>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace keltro::core {

SchedulingOutcome request_realtime_scheduling() noexcept {
  SchedulingOutcome outcome;
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0) {
    outcome.error = errno;
    return outcome;
  }
  int allowed = kAudioThreadPriority;
  if (limit.rlim_cur == RLIM_INFINITY) {
    outcome.limit = -1;
  } else {
    outcome.limit = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 99));
    allowed = std::min(allowed, outcome.limit);
  }
  if (allowed < ::sched_get_priority_min(SCHED_FIFO)) return outcome;
  sched_param param{};
  param.sched_priority = allowed;
  const int refused = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
  if (refused != 0) {
    outcome.error = refused;
    return outcome;
  }
  outcome.realtime = true;
  outcome.priority = allowed;
  return outcome;
}

}  // namespace keltro::core
