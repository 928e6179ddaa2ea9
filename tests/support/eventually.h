#pragma once
// Polling for a condition that another thread makes true.

#include <chrono>
#include <functional>
#include <thread>

namespace keltro::test {

// Polls until the condition holds (true) or the time is up (false), looking
// every 5 ms, or every `every` (a check that starts a program looks less often).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace keltro::test
