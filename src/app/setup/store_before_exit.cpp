/*
 * Writes out what is still pending at a clean end, in three steps that share one deadline: the
 * library save, the remote levels, then the audio settings. A step that is not done in time is
 * logged and makes the result false, yet the later steps still run. A part that is not set is
 * skipped and counts as stored.
 */
#include "app/setup/store_before_exit.h"

#include <algorithm>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"

namespace keltro::app {

bool store_before_exit(const AppStates& states, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto& log = core::logger(core::log_target::app);
  bool stored = true;
  if (states.state) {
    // The flush takes a duration, so the time left is worked out from the deadline and held at 0
    // or more.
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               std::chrono::milliseconds(0));
    if (!states.state->flush_library_save(left)) {
      log.warn("exit: the library save did not end within {} ms — the last board changes may not be in library.json",
               bound.count());
      stored = false;
    }
  }
  // Remote levels answered to their client but still in their quiet period
  // are handed to the settings store first.
  if (states.control && !states.control->store_levels_now(deadline)) {
    log.warn("exit: the remote levels were not all stored within {} ms", bound.count());
    stored = false;
  }
  if (states.audio && states.audio->playout && !states.audio->playout->audio_settings().flush(deadline)) {
    log.warn("exit: the audio settings were not all written within {} ms — the last stored levels or devices may not be in settings.json",
             bound.count());
    stored = false;
  }
  return stored;
}

}  // namespace keltro::app
