#pragma once
// A warning written at most once per interval: the first occurrence is
// reported at once, later ones within the interval are only counted, and the
// next report carries that count.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/platform/clock.h"

namespace keltro::remote {

class RateLimitedReport {
 public:
  explicit RateLimitedReport(std::shared_ptr<const core::Clock> clock,
                             std::chrono::seconds interval = std::chrono::seconds(10))
      : clock_(std::move(clock)), interval_(interval) {}

  // Counts one occurrence. When it is to be reported, calls `report` with the
  // number of occurrences held back since the last report, under the report's
  // own lock (so reports and counts never interleave), and answers true.
  bool occurred(const std::function<void(std::uint32_t held_back)>& report);

 private:
  std::shared_ptr<const core::Clock> clock_;
  std::chrono::seconds interval_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::uint32_t held_back_ = 0;
};

}  // namespace keltro::remote
