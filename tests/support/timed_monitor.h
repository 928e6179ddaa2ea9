#pragma once
// A sink's monitor recorded through the sound server's client library in
// 5 ms fragments, with the moment each loud stretch was played (the read's
// time less the recording latency the server reports).
//
// A null sink that no client asked for a latency renders up to 2 s ahead of
// the clock and, once asked, renders again only when the clock has caught
// up: what is played on it meanwhile reaches the monitor late, in a burst
// whose timing the recording latency does not show. The monitor therefore
// holds a first recording open until the sink plays in step with the clock
// and only then opens the one it times.

#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace keltro::test {

class TimedMonitor {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TimedMonitor(const std::string& sink);
  ~TimedMonitor();
  TimedMonitor(const TimedMonitor&) = delete;
  TimedMonitor& operator=(const TimedMonitor&) = delete;

  // Recording, on a sink that plays in step with the clock.
  bool running() const { return simple_ != nullptr; }
  // When the first sample above 0.05 played at or after `after` was played.
  std::optional<Clock::time_point> first_loud_after(Clock::time_point after);
  // When the first 5 ms fragment with no sample above 0.05, played at or
  // after `after`, began.
  std::optional<Clock::time_point> first_quiet_after(Clock::time_point after);

 private:
  void run();

  pa_simple* simple_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Clock::time_point> loud_;   // the first loud sample of each fragment that had one
  std::vector<Clock::time_point> quiet_;  // the first sample of each fragment that had none
  std::thread thread_;
};

}  // namespace keltro::test
