#pragma once
// The close path's wait for what has been answered: every clean end of the
// program (window close, SIGTERM/SIGINT/SIGHUP, an installer run, the end of
// the command host's input) writes the library save still pending and the
// audio settings changes still queued (remote levels answered to their
// client among them, stored now) before the process goes, within one
// bound, and never ends a write in the middle of it unless the bound has
// passed. What could not be written in time is said in the log.

#include <chrono>

#include "app/setup/app_states.h"

namespace keltro::app {

// How long a clean end waits for the writes, at most.
inline constexpr std::chrono::milliseconds kExitStoreBound{std::chrono::seconds(2)};

// Waits for both; true when everything was written (or its write failed and
// was reported) in time. Call it off the threads that write (the event loop
// is fine: the writers run on their own threads).
bool store_before_exit(const AppStates& states, std::chrono::milliseconds bound = kExitStoreBound);

}  // namespace keltro::app
