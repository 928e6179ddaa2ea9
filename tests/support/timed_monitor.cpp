#include "support/timed_monitor.h"

#include <pulse/error.h>

#include <cmath>

namespace keltro::test {

TimedMonitor::TimedMonitor(const std::string& sink) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(5000, &spec));
  int error = 0;
  const std::string source = sink + ".monitor";
  simple_ = pa_simple_new(nullptr, "keltro-test-monitor", PA_STREAM_RECORD, source.c_str(), "monitor", &spec,
                          nullptr, &attr, &error);
  if (simple_ == nullptr) return;
  thread_ = std::thread([this] { run(); });
}

TimedMonitor::~TimedMonitor() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (simple_ != nullptr) pa_simple_free(simple_);
}

std::optional<TimedMonitor::Clock::time_point> TimedMonitor::first_loud_after(Clock::time_point after) {
  std::lock_guard lock(mutex_);
  for (const auto& at : loud_) {
    if (at >= after) return at;
  }
  return std::nullopt;
}

void TimedMonitor::run() {
  std::vector<float> buffer(240 * 2);  // 5 ms
  while (!stop_) {
    int error = 0;
    if (pa_simple_read(simple_, buffer.data(), buffer.size() * sizeof(float), &error) < 0) return;
    const auto now = Clock::now();
    const pa_usec_t latency = pa_simple_get_latency(simple_, &error);
    // The last sample read was played `latency` ago, the others before it.
    const auto last = now - std::chrono::microseconds(latency);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      if (std::fabs(buffer[i]) > 0.05f) {
        const auto frames_before_last = static_cast<long>((buffer.size() - 1 - i) / 2);
        std::lock_guard lock(mutex_);
        loud_.push_back(last - std::chrono::microseconds(frames_before_last * 1'000'000 / 48000));
        break;
      }
    }
  }
}

}  // namespace keltro::test
