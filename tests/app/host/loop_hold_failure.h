#pragma once
// For tests that run a command host in their own process: a dispatch that
// holds the host's event loop over its limit fails the running test.

#include <gtest/gtest.h>

#include "app/host/command_host.h"
#include "app/host/loop_watch.h"

namespace keltro::host {

inline LoopHoldReport fail_on_loop_hold() {
  return [](const LoopHold& hold) {
    ADD_FAILURE() << "the event loop was held "
                  << std::chrono::duration<double, std::milli>(hold.held).count() << " ms by " << hold.command;
  };
}

// Host options whose dispatches are timed, failing the test over the limit.
inline HostOptions timed_options(std::chrono::nanoseconds limit = LoopWatch::kLimit) {
  HostOptions options;
  options.on_loop_hold = fail_on_loop_hold();
  options.loop_hold_limit = limit;
  return options;
}

}  // namespace keltro::host
