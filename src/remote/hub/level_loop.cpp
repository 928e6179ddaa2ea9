/*
 * Carries remote levels from the caller's thread to the playout. queue_level checks a level and
 * leaves it in the scheduler under the signal's mutex; the detached thread takes due work out
 * under the same mutex, then releases it and lets do_work apply, store and push. Between passes
 * the thread holds the hub only weakly but shares the signal, so the mutex and condition it waits
 * on can outlive the hub.
 */
#include "remote/hub/level_loop.h"

#include <cmath>

#include "core/board/board_store.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"
#include "remote/hub/control_hub.h"

namespace keltro::remote {
namespace {


// Whether a level is the stored one, or within 0.05 dB of it.
bool inside_dead_band(float level, float stored) {
  if (level == stored) return true;
  // Compared as a ratio in dB: 1.005 against 1.0 is 0.043 dB and counts as the same, 1.01 is 0.086
  // dB and does not. A zero against a positive level falls through to false.
  if (level > 0.0f && stored > 0.0f) return std::fabs(20.0f * std::log10(level / stored)) < 0.05f;
  return false;
}

void do_work(ControlHub& hub, const HubWiring& wiring, const DueWork& work) {
  for (const auto& [list_id, level] : work.apply) {
    // The level has already left the schedule, so one skipped here is dropped, not tried again.
    if (wiring.playout->fader_held(list_id)) {
      core::logger(core::log_target::playout_control).warn("control api: level for list {} ignored — its fader is being moved on screen", list_id);
      continue;
    }
    if (inside_dead_band(level, hub.stored_level(list_id))) continue;
    if (auto applied = wiring.playout->apply_list_volume(list_id, level, false, wiring.playout_sink); !applied) {
      core::logger(core::log_target::playout_control).warn("control api: level failed: {}", applied.error());
    }
  }
  for (const auto& [list_id, set_at] : work.store) {
    if (wiring.playout->fader_moved_since(list_id, set_at)) continue;
    // Stored on the settings store's writer: this thread goes on applying
    // the levels of every list meanwhile. The playout is kept until the
    // outcome is told.
    wiring.playout->store_list_volume(
        list_id, hub.stored_level(list_id), wiring.playout_sink,
        [keep = wiring.playout](core::Result<playout::VolumeResult> stored) {
          if (!stored) {
            core::logger(core::log_target::playout_control).warn("control api: level could not be stored: {}", stored.error());
          }
        });
  }
  if (work.push) hub.push_faders();
}

void level_push_loop(std::weak_ptr<ControlHub> weak, std::shared_ptr<HubSignal> signal) {
  std::unique_lock lock(signal->mutex);
  for (;;) {
    if (signal->closed) return;
    DueWork work = signal->scheduler.due(std::chrono::steady_clock::now());
    // The mutex stays held from due to the wait, so a level queued in between cannot be missed.
    // After waking, closed and the schedule are looked at again, which makes a spurious wake
    // harmless.
    if (work.empty()) {
      if (work.next_wake) {
        signal->wake.wait_until(lock, *work.next_wake);
      } else {
        signal->wake.wait(lock);
      }
      continue;
    }
    // Set before the mutex is released, so whoever takes it during the pass can see that work
    // already out of the schedule is still being done.
    signal->working = true;
    lock.unlock();
    bool alive = false;
    if (auto hub = weak.lock()) {  // released before the signal's lock is taken again
      alive = true;
      if (auto wiring = hub->wiring()) do_work(*hub, *wiring, work);
    }
    lock.lock();
    signal->working = false;
    signal->idle.notify_all();
    if (!alive) return;
  }
}

}  // namespace

void start_level_thread(const std::shared_ptr<ControlHub>& hub) {
  auto started = core::start_detached("control-api", core::log_target::playout_control,
                                      [weak = std::weak_ptr<ControlHub>(hub), signal = hub->signal()] {
                                        level_push_loop(weak, signal);
                                      });
  if (!started) {
    core::logger(core::log_target::playout_control).error("control api: no thread to push from: {}", started.error());
  }
}

void ControlHub::queue_level(std::uint32_t n, double gain) {
  // Tested before the clamp, which would let NaN through.
  if (!std::isfinite(gain)) {
    core::logger(core::log_target::playout_control).warn("control api: level for list {} is not a number a fader can be at", n);
    return;
  }
  std::optional<std::string> list_id;
  // Faders count from 1; 0 is kept out because n - 1 would wrap to 4294967295.
  if (n != 0) {
    if (auto found = core::level_lookup(*session_, n - 1); found) list_id = *found;
  }
  if (!list_id) {
    core::logger(core::log_target::playout_control).warn("control api: fader {} names no list", n);
    return;
  }
  auto context = wiring();
  if (context && context->playout->fader_held(*list_id)) {
    core::logger(core::log_target::playout_control).warn("control api: level for list {} ignored — its fader is being moved on screen", n);
    return;
  }
  {
    std::lock_guard lock(signal_->mutex);
    signal_->scheduler.set_level(*list_id, static_cast<float>(std::clamp(gain, 0.0, 4.0)),
                                 std::chrono::steady_clock::now());
  }
  signal_->wake.notify_one();
}

}  // namespace keltro::remote
