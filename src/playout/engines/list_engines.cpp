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
  auto wanted = settings_.read([&](const AudioSettings& settings) { return device_for_list(settings, list_id); });
  if (!wanted) return core::fail(wanted.error());
  std::shared_ptr<audio::AudioEngine> current = serving_engine(list_id, *wanted, nullptr);
  if (!current && engines_.is_poisoned()) return core::fail("{} lock poisoned", engines_.name());
  // A list playing out of the default because its own device was missing
  // goes back to its device once that returns, at a play that cuts nothing.
  std::shared_ptr<audio::AudioEngine> stale;
  if (current) {
    const bool recheck = !wanted->empty() && device_present_ && current->device_fallback() && current->idle();
    if (!recheck || !device_present_(*wanted)) return current;
    stale = std::move(current);
  }
  std::shared_ptr<audio::AudioEngine> replaced;
  auto engine = start_list_engine(list_id, sink, stale, replaced);
  // The engine that a new one replaced stops its carts now that no playout
  // lock is held, and each of them is reported as stopped.
  if (replaced) retire_engines({{list_id, std::move(replaced)}}, sink);
  return engine;
}

std::shared_ptr<audio::AudioEngine> ListEngines::serving_engine(const std::string& list_id, const std::string& wanted,
                                                                const std::shared_ptr<audio::AudioEngine>& stale) {
  auto engines = engines_.lock();
  if (!engines) return nullptr;
  auto it = (*engines)->find(list_id);
  if (it != (*engines)->end()) {
    if (serves(it->second, wanted) && it->second.engine != stale) return it->second.engine;
    return nullptr;
  }
  std::lock_guard leaving(leaving_mutex_);
  if (!departed_.contains(list_id)) return nullptr;
  for (const auto& [list, entry] : leaving_) {
    if (list == list_id && serves(entry, wanted) && entry.engine != stale) return entry.engine;
  }
  return nullptr;
}

std::shared_ptr<core::PoisonableMutex<>> ListEngines::build_lock(const std::string& list_id) {
  std::lock_guard locks(build_locks_mutex_);
  auto& lock = build_locks_[list_id];
  if (!lock) lock = std::make_shared<core::PoisonableMutex<>>("audio build");
  return lock;
}

core::Result<std::shared_ptr<audio::AudioEngine>> ListEngines::start_list_engine(
    const std::string& list_id, const PlayoutEventSink& sink, const std::shared_ptr<audio::AudioEngine>& stale,
    std::shared_ptr<audio::AudioEngine>& replaced) {
  const auto build_mutex = build_lock(list_id);
  auto build = build_mutex->lock();
  if (!build) return core::fail(build.error());

  auto wanted = settings_.read([&](const AudioSettings& settings) { return device_for_list(settings, list_id); });
  if (!wanted) return core::fail(wanted.error());
  if (auto serving = serving_engine(list_id, *wanted, stale)) return serving;
  if (engines_.is_poisoned()) return core::fail("{} lock poisoned", engines_.name());

  std::optional<std::string> device;
  if (!wanted->empty()) device = *wanted;
  auto started = start_engine_(device, kMaxCartsPerList);
  if (!started) return core::fail("Playout: {}", started.error());
  std::shared_ptr<audio::AudioEngine> engine = std::move(*started);

  // The stored gain before the engine can be found, so that no cart starts
  // on it at another level.
  auto stored_gain = settings_.read([&](const AudioSettings& settings) {
    auto volume = settings.list_volumes.find(list_id);
    return volume == settings.list_volumes.end() ? 1.0f : volume->second;
  });
  if (!stored_gain) return core::fail(stored_gain.error());
  engine->set_master_gain(*stored_gain);

  if (auto fallback = engine->device_fallback()) {
    core::logger(core::log_target::playout).warn("list {}: requested \"{}\" but playing out of \"{}\"", list_id, fallback->requested,
               fallback->opened);
    send_event(sink, PlayoutFallback{list_id, fallback->requested, fallback->opened});
  }

  const audio::OutputInfo& output = engine->output();
  {
    auto engines = engines_.lock();
    if (!engines) return core::fail(engines.error());
    ListEngine entry{*wanted, output.id, engine};
    std::lock_guard leaving(leaving_mutex_);
    if (departed_.contains(list_id)) {
      // A play or pre-load that came after its list left the board: the
      // engine is closed as those of the lists that left are, once its
      // carts have ended.
      core::logger(core::log_target::playout)
          .info("list {} is no longer on the board — its audio output closes once its carts have ended", list_id);
      leaving_.emplace_back(list_id, std::move(entry));
    } else {
      auto [it, inserted] = (*engines)->try_emplace(list_id, entry);
      if (!inserted) {
        replaced = std::move(it->second.engine);
        it->second = std::move(entry);
      }
    }
  }
  reapply_stored_gain(list_id, engine);

  if (output.selection == audio::DeviceSelection::ByName && !output.id.empty() && !wanted->empty() &&
      output.id != *wanted) {
    store_device_id(list_id, *wanted, output.id);
  }
  return engine;
}

void ListEngines::reapply_stored_gain(const std::string& list_id,
                                       const std::shared_ptr<audio::AudioEngine>& engine) {
  // A persistent volume change that stored its gain while the engine was
  // starting found no engine to apply it to. Reading the stored gain again
  // under the settings lock, now that the engine can be found, orders this
  // against every persistent change: one stored before is read here, one
  // stored after finds the engine.
  (void)settings_.read([&](const AudioSettings& settings) {
    auto volume = settings.list_volumes.find(list_id);
    if (volume != settings.list_volumes.end()) engine->set_master_gain(volume->second);
  });
}

void ListEngines::store_device_id(const std::string& list_id, const std::string& stored, const std::string& id) {
  // An entry that is missing or holds another value (the user chose another
  // device meanwhile) is left alone. Nothing waits for it: the engine plays
  // on the device it found, and the line is logged once the write has ended.
  (void)settings_.store(
      [list_id, stored, id](AudioSettings& settings) {
        auto it = settings.list_device_ids.find(list_id);
        if (it == settings.list_device_ids.end() || it->second != stored) return false;
        it->second = id;
        return true;
      },
      [list_id, stored, id](const core::Status& saved) {
        if (saved) {
          core::logger(core::log_target::playout).info("list {}: stored device \"{}\" replaced by its ID {}", list_id, stored, id);
        } else {
          core::logger(core::log_target::playout).warn("list {}: could not store the ID of \"{}\": {}", list_id, stored, saved.error());
        }
      });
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
  {
    auto engines = engines_.lock();
    if (!engines) return;
    EngineMap& map = **engines;
    std::lock_guard leaving(leaving_mutex_);
    for (const std::string& list : board_lists_) {
      if (!list_ids.contains(list)) departed_.insert(list);
    }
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
      departed_.insert(it->first);
      leaving_.emplace_back(it->first, std::move(it->second));
      it = map.erase(it);
    }
    std::erase_if(departed_, [&](const std::string& list) { return list_ids.contains(list); });
    board_lists_ = list_ids;
  }
  // The build locks of lists that left, unless a start or a device change
  // holds one now.
  std::lock_guard locks(build_locks_mutex_);
  std::erase_if(build_locks_, [&](const auto& entry) {
    return !list_ids.contains(entry.first) && entry.second.use_count() == 1;
  });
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
      } else if (engine.use_count() == 1 && engine->holds_no_carts()) {
        // Nobody else holds it: no play is starting a cart on it, and none
        // can find it while the leaving lock is held.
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
  std::lock_guard leaving(leaving_mutex_);
  for (const auto& [list, entry] : leaving_) {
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

bool ListEngines::has_left_board(const std::string& list_id) {
  std::lock_guard leaving(leaving_mutex_);
  return departed_.contains(list_id);
}

void ListEngines::log_taken_off(const std::string& list_id, const std::string& cart_id, bool stream_failed,
                                bool left_board) {
  spdlog::logger& log = core::logger(core::log_target::playout);
  if (stream_failed) {
    log.info("list {} lost its output device — stopped {}", list_id, cart_id);
  } else if (left_board) {
    log.info("list {} left the board — stopped {}", list_id, cart_id);
  } else {
    log.info("list {} re-routed — stopped {}", list_id, cart_id);
  }
}

void ListEngines::retire_engines(const RetiredEngines& engines, const PlayoutEventSink& sink) {
  for (const auto& [list_id, engine] : engines) {
    const bool lost = engine->stream_failed();
    const bool left = has_left_board(list_id);
    std::lock_guard reports(reports_);
    for (const std::string& cart_id : engine->stop_all()) {
      log_taken_off(list_id, cart_id, lost, left);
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
  // Stored first, then in force: a device that could not be stored is not
  // used either. No playout lock is held across the write.
  auto stored = settings_.store_then_apply([&](AudioSettings& settings) {
    if (!device || device->empty()) {
      settings.list_device_ids.erase(list_id);
    } else {
      settings.list_device_ids[list_id] = *device;
    }
    return true;
  });
  if (!stored) return stored;
  // After any engine start in progress on the list: an engine opening on the
  // old device is in the map once the build lock is free, and is re-routed
  // below, so that no cart plays on a device its list has left.
  const auto build_mutex = build_lock(list_id);
  auto build = build_mutex->lock();
  if (!build) return core::fail(build.error());
  auto settings = settings_.current();
  if (!settings) return core::fail(settings.error());
  RetiredEngines retired;
  if (auto engines = engines_.lock()) retired = reroute_lists(**engines, *settings);
  build->release();
  // The carts of every engine that left the map are stopped and reported
  // once no playout lock is held.
  retire_engines(retired, sink);
  return core::ok();
}

void ListEngines::report_status(const PlayoutEventSink& sink) {
  drop_failed_engines(sink);
  // The snapshot goes before the engines of lists that left are closed: an
  // engine that it still held would not count as idle.
  if (auto engines = engines_snapshot()) report_rows(*engines, sink);
  close_idle_leaving_engines(sink);
}

void ListEngines::report_rows(const std::vector<std::shared_ptr<audio::AudioEngine>>& engines,
                              const PlayoutEventSink& sink) {
  for (const auto& engine : engines) {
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
}

void ListEngines::set_engine_gain(const std::string& list_id, float gain) {
  // The gain is set with the map lock released: it prompts the list's
  // stream, which calls into the sound server and renders again.
  std::shared_ptr<audio::AudioEngine> engine;
  if (auto engines = engines_.lock()) {
    auto it = (*engines)->find(list_id);
    if (it != (*engines)->end()) engine = it->second.engine;
  }
  if (engine) engine->set_master_gain(gain);
}

}  // namespace keltro::playout
