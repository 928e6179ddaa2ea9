/*
 * Moves a thread to SCHED_FIFO and reports how that went. The direct request to the kernel comes
 * first and fills in the limit and any refusal; only after a refusal is rtkit asked, and its
 * answer goes into the same SchedulingOutcome. After two refusals the record therefore holds both
 * causes, which describe_scheduling joins into one line. The request functions report failure
 * through that record, not by throwing.
 */
#include "core/platform/realtime.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include <fmt/format.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include "core/settings/file_io.h"

namespace keltro::core {
namespace {

// Asks for SCHED_FIFO directly; true when granted. Fills the limit and the
// refusal. A limit of 0 does not stop the request: a process with
// CAP_SYS_NICE (a service given it, or root) is granted any priority, and
// the kernel refuses the others.
bool request_directly(SchedulingOutcome& outcome) {
  int allowed = kAudioThreadPriority;
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0) {
    outcome.limit = 0;
  } else if (limit.rlim_cur == RLIM_INFINITY) {
    outcome.limit = -1;
  } else {
    outcome.limit = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 99));
    // A limit below the lowest SCHED_FIFO priority leaves the request unchanged: a limit of 5 asks
    // for 5, one of 20 asks for 10, and one of 0 still asks for 10.
    if (outcome.limit >= ::sched_get_priority_min(SCHED_FIFO)) allowed = std::min(allowed, outcome.limit);
  }
  sched_param param{};
  param.sched_priority = allowed;
  // The error number is the return value here; pthread functions do not report through errno.
  const int refused = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
  if (refused != 0) {
    outcome.error = refused;
    return false;
  }
  outcome.priority = allowed;
  return true;
}

}  // namespace

SchedulingOutcome request_realtime_directly() noexcept {
  SchedulingOutcome outcome;
  if (request_directly(outcome)) {
    outcome.realtime = true;
    outcome.grant = RealtimeGrant::Direct;
  }
  return outcome;
}

void ask_rtkit_for(pid_t tid, SchedulingOutcome& outcome) noexcept {
  // The function is noexcept, so an exception let out of it would end the process; its text is
  // kept as rtkit's reason instead.
  try {
    auto granted = rtkit_make_thread_realtime(tid, kAudioThreadPriority);
    if (granted) {
      outcome.realtime = true;
      outcome.grant = RealtimeGrant::Rtkit;
      outcome.priority = *granted;
    } else {
      outcome.rtkit_error = std::move(granted.error());
    }
  } catch (const std::exception& e) {
    outcome.rtkit_error = e.what();
  } catch (...) {
    outcome.rtkit_error = "unknown failure";
  }
}

SchedulingOutcome request_realtime_scheduling() noexcept {
  SchedulingOutcome outcome = request_realtime_directly();
  // rtkit identifies a thread by its kernel thread id, which a pthread_t is not.
  if (!outcome.realtime) ask_rtkit_for(static_cast<pid_t>(::syscall(SYS_gettid)), outcome);
  return outcome;
}

std::string describe_scheduling(const SchedulingOutcome& outcome) {
  switch (outcome.grant) {
    case RealtimeGrant::Direct:
      return fmt::format("real-time scheduling (SCHED_FIFO, priority {})", outcome.priority);
    case RealtimeGrant::Rtkit:
      return fmt::format("real-time scheduling through rtkit (SCHED_FIFO, priority {})", outcome.priority);
    case RealtimeGrant::None:
      break;
  }
  const std::string direct =
      outcome.error != 0 ? fmt::format("real-time refused: {} (RLIMIT_RTPRIO {})",
                                       system_description(outcome.error), outcome.limit)
                         : std::string("real-time not asked for");
  return fmt::format("normal scheduling ({}; rtkit: {})", direct,
                     outcome.rtkit_error.empty() ? std::string("not asked") : outcome.rtkit_error);
}

}  // namespace keltro::core
