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
  if (level > 0.0f && stored > 0.0f) return std::fabs(20.0f * std::log10(level / stored)) < 0.05f;
  return false;
}

void do_work(ControlHub& hub, const HubWiring& wiring, const DueWork& work) {
  for (const auto& [list_id, level] : work.apply) {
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
    auto stored = wiring.playout->apply_list_volume(list_id, hub.stored_level(list_id), true, wiring.playout_sink);
    if (!stored) core::logger(core::log_target::playout_control).warn("control api: level could not be stored: {}", stored.error());
  }
  if (work.push) hub.push_faders();
}

void level_push_loop(std::weak_ptr<ControlHub> weak, std::shared_ptr<HubSignal> signal) {
  std::unique_lock lock(signal->mutex);
  for (;;) {
    if (signal->closed) return;
    DueWork work = signal->scheduler.due(std::chrono::steady_clock::now());
    if (work.empty()) {
      if (work.next_wake) {
        signal->wake.wait_until(lock, *work.next_wake);
      } else {
        signal->wake.wait(lock);
      }
      continue;
    }
    lock.unlock();
    if (auto hub = weak.lock()) {
      if (auto wiring = hub->wiring()) do_work(*hub, *wiring, work);
    } else {
      return;
    }
    lock.lock();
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
  if (!std::isfinite(gain)) {
    core::logger(core::log_target::playout_control).warn("control api: level for list {} is not a number a fader can be at", n);
    return;
  }
  std::optional<std::string> list_id;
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

std::vector<FaderEntry> ControlHub::fader_snapshot() {
  // The board's part: kept while the revision stays, else read again (no hub
  // lock held while the board is read).
  const auto revision = session_->board_revision();
  if (!revision) return {};
  std::shared_ptr<const FaderLists> lists;
  {
    std::lock_guard lock(fader_lists_mutex_);
    lists = fader_lists_;
  }
  if (!lists || lists->revision != *revision) {
    auto read = session_->read_board([&](const core::Board& board, const core::Selection& selection) {
      return std::make_shared<const FaderLists>(read_fader_lists(board, selection, *revision));
    });
    if (!read) return {};
    lists = std::move(*read);
    std::lock_guard lock(fader_lists_mutex_);
    fader_lists_ = lists;
  }

  // The live part, each under its lock for a few lookups.
  std::vector<std::optional<LiveCart>> live(lists->ids.size());
  if (auto carts = live_carts_.lock()) live = live_carts_of_lists(*lists, **carts);
  std::vector<float> volumes(lists->ids.size(), 1.0f);
  if (auto levels = list_volumes_.lock()) {
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      if (auto found = (*levels)->find(lists->ids[i]); found != (*levels)->end()) volumes[i] = found->second;
    }
  }

  auto entries = live_fader_entries(*lists, live, volumes);
  for (auto& entry : entries) {
    if (entry.file_path) {
      if (auto colour = file_colour(*entry.file_path)) entry.colour = *colour;
      entry.file_path.reset();
    }
  }
  return entries;
}

void ControlHub::set_fader_publisher(std::shared_ptr<FaderTreePublisher> publisher) {
  std::lock_guard lock(publisher_mutex_);
  publisher_ = std::move(publisher);
}

void ControlHub::push_faders() {
  std::shared_ptr<FaderTreePublisher> publisher;
  {
    std::lock_guard lock(publisher_mutex_);
    publisher = publisher_;
  }
  if (!publisher || !publisher->is_running()) return;
  publisher->publish_fader_rows(fader_rows(fader_snapshot()));
}

}  // namespace keltro::remote
