/*
 * Measures how long a job holds the calling thread: the wall time around it less the growth of
 * that thread's run-queue wait. The measure functions take both readings, run the job and pass the
 * readings to record, which reads again, keeps the longest hold under the mutex and reports one
 * over the limit. The wait belongs to the calling thread, so a job is run and recorded on the same
 * one.
 */
#include "app/host/loop_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace keltro::host {

std::chrono::nanoseconds run_queue_wait() {
  // "<on cpu ns> <waiting on a run queue ns> <time slices>"
  const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::chrono::nanoseconds(0);
  char text[128];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return std::chrono::nanoseconds(0);
  text[got] = '\0';
  unsigned long long on_cpu = 0;
  unsigned long long waiting = 0;
  // The second figure counts: "5000 700 3" gives 700 ns.
  if (std::sscanf(text, "%llu %llu", &on_cpu, &waiting) != 2) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(waiting));
}

void LoopWatch::measure(std::string_view command, const std::function<void()>& dispatch) {
  measure(command, dispatch, limit_);
}

void LoopWatch::measure(std::string_view command, const std::function<void()>& dispatch,
                        std::chrono::nanoseconds limit) {
  const auto waited_before = run_queue_wait();
  const auto start = std::chrono::steady_clock::now();
  dispatch();
  record(std::string(command), start, waited_before, limit);
}

void LoopWatch::measure_named(std::string_view unnamed, const std::function<std::string()>& dispatch) {
  const auto waited_before = run_queue_wait();
  const auto start = std::chrono::steady_clock::now();
  std::string names = dispatch();
  record(names.empty() ? std::string(unnamed) : std::move(names), start, waited_before, limit_);
}

void LoopWatch::record(std::string command, std::chrono::steady_clock::time_point start,
                       std::chrono::nanoseconds waited_before, std::chrono::nanoseconds limit) {
  const auto wall = std::chrono::steady_clock::now() - start;
  // With 80 ms of wall time and a wait grown from 10 to 45 ms, the hold is 80 - 35 = 45 ms.
  const auto held = std::chrono::duration_cast<std::chrono::nanoseconds>(wall) - (run_queue_wait() - waited_before);
  LoopHold hold{std::move(command), held};
  {
    std::lock_guard lock(mutex_);
    if (held > longest_.held) longest_ = hold;
  }
  // Called with the mutex released, so a report may itself call longest().
  if (held > limit && report_) report_(hold);
}

LoopHold LoopWatch::longest() {
  std::lock_guard lock(mutex_);
  return longest_;
}

}  // namespace keltro::host
