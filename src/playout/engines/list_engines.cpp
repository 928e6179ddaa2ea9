#include "playout/engines/list_engines.h"

#include <utility>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"

namespace keltro::playout {
namespace {

constexpr std::size_t kMaxCartsPerList = 16;

// An entry goes on serving its list while it matches the wanted device and
// its stream still plays; one whose device went away is started anew.
bool serves(const ListEngine& entry, const std::string& wanted) {
  return list_engine_matches(entry, wanted) && !entry.engine->stream_failed();
}

}  // namespace

bool list_engine_matches(const ListEngine& entry, const std::string& wanted) {
  return wanted == entry.requested || (!entry.opened.empty() && wanted == entry.opened);
}

ListEngines::ListEngines(EngineStarter start_engine) : start_engine_(std::move(start_engine)) {}

void ListEngines::set_device_check(std::function<bool(const std::string& device)> device_present) {
  device_present_ = std::move(device_present);
}

core::Result<std::shared_ptr<audio::AudioEngine>> ListEngines::list_engine(const std::string& list_id,
                                                                            const PlayoutEventSink& sink) {
  const std::string wanted = device_for_list(load_audio_settings(), list_id);
  std::shared_ptr<audio::AudioEngine> current;
  {
    auto engines = engines_.lock();
    if (!engines) return core::fail(engines.error());
    auto it = (*engines)->find(list_id);
    if (it != (*engines)->end() && serves(it->second, wanted)) current = it->second.engine;
  }
  // A list playing out of the default because its own device was missing
  // goes back to its device once that returns, at a play that cuts nothing.
  std::shared_ptr<audio::AudioEngine> stale;
  if (current) {
    const bool recheck = !wanted.empty() && device_present_ && current->device_fallback() && current->idle();
    if (!recheck || !device_present_(wanted)) return current;
    stale = std::move(current);
  }
  std::shared_ptr<audio::AudioEngine> replaced;
  auto engine = start_list_engine(list_id, sink, stale, replaced);
  // The engine that a new one replaced stops its carts now that no playout
  // lock is held, and each of them is reported as stopped.
  if (replaced) retire_engines({{list_id, std::move(replaced)}}, sink);
  return engine;
}

core::Result<std::shared_ptr<audio::AudioEngine>> ListEngines::start_list_engine(
    const std::string& list_id, const PlayoutEventSink& sink, const std::shared_ptr<audio::AudioEngine>& stale,
    std::shared_ptr<audio::AudioEngine>& replaced) {
  auto build = build_.lock();
  if (!build) return core::fail(build.error());

  const std::string wanted = device_for_list(load_audio_settings(), list_id);
  {
    auto engines = engines_.lock();
    if (!engines) return core::fail(engines.error());
    auto it = (*engines)->find(list_id);
    if (it != (*engines)->end() && serves(it->second, wanted) && it->second.engine != stale) {
      return it->second.engine;
    }
  }

  std::optional<std::string> device;
  if (!wanted.empty()) device = wanted;
  auto started = start_engine_(device, kMaxCartsPerList);
  if (!started) return core::fail("Playout: {}", started.error());
  std::shared_ptr<audio::AudioEngine> engine = std::move(*started);

  {
    const AudioSettings settings = load_audio_settings();
    auto volume = settings.list_volumes.find(list_id);
    engine->set_master_gain(volume == settings.list_volumes.end() ? 1.0f : volume->second);
  }

  if (auto fallback = engine->device_fallback()) {
    core::logger(core::log_target::playout).warn("list {}: requested \"{}\" but playing out of \"{}\"", list_id, fallback->requested,
               fallback->opened);
    send_event(sink, PlayoutFallback{list_id, fallback->requested, fallback->opened});
  }

  const audio::OutputInfo& output = engine->output();
  {
    auto engines = engines_.lock();
    if (!engines) return core::fail(engines.error());
    ListEngine entry{wanted, output.id, engine};
    auto [it, inserted] = (*engines)->try_emplace(list_id, entry);
    if (!inserted) {
      replaced = std::move(it->second.engine);
      it->second = std::move(entry);
    }
  }
  reapply_stored_gain(list_id, engine);

  if (output.selection == audio::DeviceSelection::ByName && !output.id.empty() && !wanted.empty() &&
      output.id != wanted) {
    store_device_id(list_id, wanted, output.id);
  }
  return engine;
}

void ListEngines::reapply_stored_gain(const std::string& list_id,
                                       const std::shared_ptr<audio::AudioEngine>& engine) {
  // A persistent volume change that stored its gain while the engine was
  // starting found no engine to apply it to. Reading the stored gain again
  // under the settings lock, now that the engine is in the map, orders this
  // against every persistent change: one stored before is read here, one
  // stored after finds the engine.
  auto settings_lock = settings_.lock();
  if (!settings_lock) return;
  const AudioSettings settings = load_audio_settings();
  auto volume = settings.list_volumes.find(list_id);
  if (volume != settings.list_volumes.end()) engine->set_master_gain(volume->second);
}

void ListEngines::store_device_id(const std::string& list_id, const std::string& stored, const std::string& id) {
  auto settings_lock = settings_.lock();
  if (!settings_lock) return;
  bool changed = false;
  auto saved = update_audio_settings([&](AudioSettings& settings) -> core::Result<bool> {
    auto it = settings.list_device_ids.find(list_id);
    if (it == settings.list_device_ids.end() || it->second != stored) return false;
    it->second = id;
    changed = true;
    return true;
  });
  // An entry that is missing or holds another value (the user chose another
  // device meanwhile) is left alone.
  if (!changed) return;
  if (saved) {
    core::logger(core::log_target::playout).info("list {}: stored device \"{}\" replaced by its ID {}", list_id, stored, id);
  } else {
    core::logger(core::log_target::playout).warn("list {}: could not store the ID of \"{}\": {}", list_id, stored, saved.error());
  }
}

core::Result<std::vector<std::shared_ptr<audio::AudioEngine>>> ListEngines::engines_snapshot() {
  auto engines = engines_.lock();
  if (!engines) return core::fail(engines.error());
  std::vector<std::shared_ptr<audio::AudioEngine>> snapshot;
  snapshot.reserve((*engines)->size());
  for (const auto& [list, entry] : **engines) snapshot.push_back(entry.engine);
  std::lock_guard leaving(leaving_mutex_);
  for (const auto& [list, entry] : leaving_) snapshot.push_back(entry.engine);
  return snapshot;
}

void ListEngines::keep_board_lists(const std::set<std::string>& list_ids) {
  auto engines = engines_.lock();
  if (!engines) return;
  EngineMap& map = **engines;
  std::lock_guard leaving(leaving_mutex_);
  for (auto it = leaving_.begin(); it != leaving_.end();) {
    if (list_ids.contains(it->first) && !map.contains(it->first)) {
      map.emplace(it->first, std::move(it->second));
      it = leaving_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = map.begin(); it != map.end();) {
    if (list_ids.contains(it->first)) {
      ++it;
      continue;
    }
    leaving_.emplace_back(it->first, std::move(it->second));
    it = map.erase(it);
  }
}

void ListEngines::close_idle_leaving_engines(const PlayoutEventSink& sink) {
  RetiredEngines failed;
  std::vector<std::shared_ptr<audio::AudioEngine>> closed;  // released after the lock
  {
    std::lock_guard leaving(leaving_mutex_);
    for (auto it = leaving_.begin(); it != leaving_.end();) {
      auto& engine = it->second.engine;
      if (engine->stream_failed()) {
        failed.emplace_back(it->first, std::move(engine));
      } else if (engine->holds_no_carts()) {
        core::logger(core::log_target::playout).info("list {} left the board: its audio output is closed", it->first);
        closed.push_back(std::move(engine));
      } else {
        ++it;
        continue;
      }
      it = leaving_.erase(it);
    }
  }
  // A stream that failed never ends its carts: they are stopped and reported.
  retire_engines(failed, sink);
}

bool ListEngines::is_current(const std::shared_ptr<audio::AudioEngine>& engine) {
  auto engines = engines_.lock();
  if (!engines) return true;
  for (const auto& [list, entry] : **engines) {
    if (entry.engine == engine) return true;
  }
  return false;
}

ListEngines::RetiredEngines ListEngines::reroute_lists(EngineMap& engines, const AudioSettings& settings) {
  RetiredEngines retired;
  for (auto it = engines.begin(); it != engines.end();) {
    if (list_engine_matches(it->second, device_for_list(settings, it->first))) {
      ++it;
      continue;
    }
    retired.emplace_back(it->first, std::move(it->second.engine));
    it = engines.erase(it);
  }
  return retired;
}

void ListEngines::retire_engines(const RetiredEngines& engines, const PlayoutEventSink& sink) {
  for (const auto& [list_id, engine] : engines) {
    const bool lost = engine->stream_failed();
    std::lock_guard reports(reports_);
    for (const std::string& cart_id : engine->stop_all()) {
      if (lost) {
        core::logger(core::log_target::playout).info("list {} lost its output device — stopped {}", list_id, cart_id);
      } else {
        core::logger(core::log_target::playout).info("list {} re-routed — stopped {}", list_id, cart_id);
      }
      send_event(sink, stopped_report(cart_id));
    }
  }
}

void ListEngines::drop_failed_engines(const PlayoutEventSink& sink) {
  RetiredEngines failed;
  {
    auto engines = engines_.lock();
    if (!engines) return;
    for (auto it = (*engines)->begin(); it != (*engines)->end();) {
      if (!it->second.engine->stream_failed()) {
        ++it;
        continue;
      }
      failed.emplace_back(it->first, std::move(it->second.engine));
      it = (*engines)->erase(it);
    }
  }
  // Stopped and reported with no playout lock held, as a re-route does; the
  // list's next play or pre-load opens its device again.
  retire_engines(failed, sink);
}

void ListEngines::report_stopped(const std::string& cart_id, const PlayoutEventSink& sink) {
  std::lock_guard reports(reports_);
  send_event(sink, stopped_report(cart_id));
}

core::Status ListEngines::set_list_audio_device(const std::string& list_id, const std::optional<std::string>& device,
                                                 const PlayoutEventSink& sink) {
  // After any engine start in progress: an engine opening on the old device
  // is in the map once the build lock is free, and is re-routed below, so
  // that no cart plays on a device its list has left.
  auto build = build_.lock();
  if (!build) return core::fail(build.error());
  auto settings_lock = settings_.lock();
  if (!settings_lock) return core::fail(settings_lock.error());
  AudioSettings saved_settings;
  auto saved = update_audio_settings([&](AudioSettings& settings) -> core::Result<bool> {
    if (!device || device->empty()) {
      settings.list_device_ids.erase(list_id);
    } else {
      settings.list_device_ids[list_id] = *device;
    }
    saved_settings = settings;
    return true;
  });
  if (!saved) return saved;
  RetiredEngines retired;
  if (auto engines = engines_.lock()) retired = reroute_lists(**engines, saved_settings);
  settings_lock->release();
  build->release();
  // The carts of every engine that left the map are stopped and reported
  // once no playout lock is held.
  retire_engines(retired, sink);
  return core::ok();
}

void ListEngines::report_status(const PlayoutEventSink& sink) {
  drop_failed_engines(sink);
  auto engines = engines_snapshot();
  if (!engines) return;
  for (const auto& engine : *engines) {
    // The rows of one engine go out as one step against the stop operations,
    // so that no "playing" row read before a stop follows its "stopped".
    {
      std::lock_guard reports(reports_);
      for (audio::PlayerStatus& row : engine->status()) {
        send_event(sink, CartStatus{std::move(row.id), std::string(row.state), row.elapsed_ms, row.duration_ms,
                                    row.level_l, row.level_r});
      }
    }
    engine->free_retired();
  }
  close_idle_leaving_engines(sink);
}

void ListEngines::set_engine_gain(const std::string& list_id, float gain) {
  if (auto engines = engines_.lock()) {
    auto it = (*engines)->find(list_id);
    if (it != (*engines)->end()) it->second.engine->set_master_gain(gain);
  }
}

}  // namespace keltro::playout
