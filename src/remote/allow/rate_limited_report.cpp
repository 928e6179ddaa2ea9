/*
 * Lets one occurrence through per interval and counts the rest, all under one mutex.
 */
#include "remote/allow/rate_limited_report.h"

#include <limits>

namespace keltro::remote {

bool RateLimitedReport::occurred(const std::function<void(std::uint32_t)>& report) {
  std::lock_guard lock(mutex_);
  auto now = clock_->steady_now();
  if (last_ && now - *last_ < interval_) {
    if (held_back_ < std::numeric_limits<std::uint32_t>::max()) ++held_back_;
    return false;
  }
  // Must not call `occurred` on this object, since the mutex is held; if it throws, the count and
  // the old time stay.
  report(held_back_);
  last_ = now;
  held_back_ = 0;
  return true;
}

}  // namespace keltro::remote
