#pragma once
// Polling for a condition that another thread makes true.

#include <chrono>
#include <functional>
#include <thread>

namespace keltro::test {

// Polls every 5 ms until the condition holds (true) or the time is up (false).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace keltro::test
