#include "remote/hub/level_loop.h"

#include <pthread.h>

#include <cmath>
#include <system_error>
#include <thread>

#include "core/board/board_store.h"
#include "core/platform/log.h"
#include "remote/hub/control_hub.h"

namespace keltro::remote {
namespace {

constexpr std::string_view kTarget = "keltro_playout::control";

spdlog::logger& log() { return core::logger(kTarget); }

// Whether a level is the stored one, or within 0.05 dB of it.
bool inside_dead_band(float level, float stored) {
  if (level == stored) return true;
  if (level > 0.0f && stored > 0.0f) return std::fabs(20.0f * std::log10(level / stored)) < 0.05f;
  return false;
}

void do_work(ControlHub& hub, const HubWiring& wiring, const DueWork& work) {
  for (const auto& [list_id, level] : work.apply) {
    if (wiring.playout->fader_held(list_id)) {
      log().warn("control api: level for list {} ignored — its fader is being moved on screen", list_id);
      continue;
    }
    if (inside_dead_band(level, hub.stored_level(list_id))) continue;
    if (auto applied = wiring.playout->apply_list_volume(list_id, level, false, wiring.playout_sink); !applied) {
      log().warn("control api: level failed: {}", applied.error());
    }
  }
  for (const auto& [list_id, set_at] : work.store) {
    if (wiring.playout->fader_moved_since(list_id, set_at)) continue;
    auto stored = wiring.playout->apply_list_volume(list_id, hub.stored_level(list_id), true, wiring.playout_sink);
    if (!stored) log().warn("control api: level could not be stored: {}", stored.error());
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
  try {
    std::thread([weak = std::weak_ptr<ControlHub>(hub), signal = hub->signal()] {
      pthread_setname_np(pthread_self(), "control-api");
      try {
        level_push_loop(weak, signal);
      } catch (...) {
        // the thread's top: nothing escapes
      }
    }).detach();
  } catch (const std::system_error& failure) {
    log().error("control api: no thread to push from: {}", failure.what());
  }
}

void ControlHub::queue_level(std::uint32_t n, double gain) {
  if (!std::isfinite(gain)) {
    log().warn("control api: level for list {} is not a number a fader can be at", n);
    return;
  }
  std::optional<std::string> list_id;
  if (n != 0) {
    if (auto found = core::level_lookup(*session_, n - 1); found) list_id = *found;
  }
  if (!list_id) {
    log().warn("control api: fader {} names no list", n);
    return;
  }
  auto context = wiring();
  if (context && context->playout->fader_held(*list_id)) {
    log().warn("control api: level for list {} ignored — its fader is being moved on screen", n);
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
  auto live = live_carts();
  auto volumes = list_volumes();
  // The cards are grouped by list once per snapshot, on the first list.
  std::optional<std::map<std::string_view, std::vector<const core::Card*>>> lists;
  auto build = [&lists](const core::Column& column, std::size_t index, const core::Board& board,
                        const core::Selection& selection, const std::map<std::string, LiveCart>& live_carts,
                        const std::map<std::string, float>& list_volumes) {
    if (!lists) lists = cards_by_list(board);
    static const std::vector<const core::Card*> kNoCards;
    auto found = lists->find(column.id);
    return fader_list_entry(column, index, found == lists->end() ? kNoCards : found->second, selection, live_carts,
                            list_volumes);
  };
  auto entries = core::board_snapshot(*session_, live, volumes, build);
  if (!entries) return {};
  for (auto& entry : *entries) {
    if (entry.file_path) {
      if (auto colour = file_colour(*entry.file_path)) entry.colour = *colour;
      entry.file_path.reset();
    }
  }
  return std::move(*entries);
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
  publisher->publish_fader_tree(fader_tree_json(fader_snapshot()));
}

}  // namespace keltro::remote
