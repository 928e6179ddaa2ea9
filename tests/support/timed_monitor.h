#pragma once
// A sink's monitor recorded through the sound server's client library in
// 5 ms fragments, with the moment each loud stretch was played (the read's
// time less the recording latency the server reports).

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

  bool running() const { return simple_ != nullptr; }
  // When the first sample above 0.05 played at or after `after` was played.
  std::optional<Clock::time_point> first_loud_after(Clock::time_point after);

 private:
  void run();

  pa_simple* simple_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Clock::time_point> loud_;  // the first loud sample of each fragment that had one
  std::thread thread_;
};

}  // namespace keltro::test
