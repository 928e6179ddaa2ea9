/*
 * Makes one real clock on first use and shares it with every caller.
 */
#include "core/platform/clock.h"

namespace keltro::core {

std::shared_ptr<const Clock> system_clock() {
  static const auto instance = std::make_shared<const SystemClock>();
  return instance;
}

}  // namespace keltro::core
