#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "playout/carts/cart_control.h"

namespace keltro::playout {
namespace {

// Play and pre-load decode the first 7.0 s of a file.
constexpr double kInitialDecodeSeconds = 7.0;

constexpr float kAutocueMinDb = -70.0f;
constexpr float kAutocueMaxDb = -40.0f;

// Counts a cart as starting for its lifetime (the count goes when it ends,
// on every way out), and tells whether a stop reached it meanwhile.
template <class Starting>
class StartingGuard {
 public:
  StartingGuard(Starting& starting, std::string cart_id) : starting_(starting), cart_id_(std::move(cart_id)) {
    if (auto counts = starting_.lock()) {
      auto& entry = (**counts)[cart_id_];
      ++entry.plays;
      stops_at_start_ = entry.stops;
    }
  }
  ~StartingGuard() {
    auto counts = starting_.lock();
    if (!counts) return;
    auto it = (*counts)->find(cart_id_);
    if (it == (*counts)->end()) return;
    if (--it->second.plays == 0) (*counts)->erase(it);
  }
  StartingGuard(const StartingGuard&) = delete;
  StartingGuard& operator=(const StartingGuard&) = delete;

  bool stopped_meanwhile() {
    auto counts = starting_.lock();
    if (!counts) return false;
    auto it = (*counts)->find(cart_id_);
    return it != (*counts)->end() && it->second.stops != stops_at_start_;
  }

 private:
  Starting& starting_;
  std::string cart_id_;
  std::uint64_t stops_at_start_ = 0;
};

// Play and pre-load decode files from outside: whatever escapes the engine
// (memory for the buffers of a damaged file) becomes the call's error text,
// never the end of the command's thread.
template <class Call>
auto without_exceptions(const std::string& path, Call call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return core::fail("{}: out of memory while preparing the file", path);
  } catch (const std::exception& e) {
    return core::fail("{}: {}", path, e.what());
  }
}

}  // namespace

// The autocue lock is a lock of its own, but a failed holder is reported as
// the playout's audio state, as callers of every playout operation expect.
CartControl::CartControl(ListEngines& lists)
    : lists_(lists), autocue_("audio state", load_autocue_settings()) {}

std::optional<float> CartControl::autocue_threshold() {
  auto autocue = autocue_.lock();
  if (!autocue || !(*autocue)->enabled) return std::nullopt;
  return (*autocue)->threshold_db;
}

core::Status CartControl::cart_play(const std::string& cart_id, const std::string& list_id,
                                     const std::string& path, std::uint64_t duration_ms,
                                     const PlayoutEventSink& sink) {
  StartingGuard starting(starting_, cart_id);
  auto engine = lists_.list_engine(list_id, sink);
  if (!engine) return core::fail(engine.error());
  const std::optional<float> threshold = autocue_threshold();
  auto played = without_exceptions(path, [&] {
    return (*engine)->play(cart_id, path, duration_ms, kInitialDecodeSeconds, threshold.has_value(),
                           threshold.value_or(0.0f));
  });
  if (!played) return core::fail(played.error());
  // A stop that came while the list's engine was still being opened found
  // no engine holding the cart: the cart is taken off again here.
  if (*played && starting.stopped_meanwhile()) {
    (*engine)->stop(cart_id);
    *played = false;
  }
  if (!*played) {
    core::logger(core::log_target::playout).info("cart_play: {} was stopped while decoding — not starting", cart_id);
    lists_.report_stopped(cart_id, sink);
    return core::ok();
  }
  // The list's device may have changed while the file was being prepared:
  // the engine then left the map, nobody polls it any more and its carts
  // would end unreported. Take the cart off that engine and report it. A
  // device that went away meanwhile ends the cart the same way.
  if ((*engine)->stream_failed()) lists_.drop_failed_engines(sink);
  if (!lists_.is_current(*engine)) {
    // Whoever took the engine out may have stopped and reported the cart
    // already; only a cart still on it is stopped and reported here.
    const bool lost = (*engine)->stream_failed();
    const bool left = lists_.has_left_board(list_id);
    std::lock_guard reports(lists_.reports_);
    if ((*engine)->is_loaded(cart_id)) {
      (*engine)->stop(cart_id);
      ListEngines::log_taken_off(list_id, cart_id, lost, left);
      send_event(sink, stopped_report(cart_id));
    }
  }
  return core::ok();
}

core::Status CartControl::preload_track(const std::string& list_id, const std::string& path,
                                         const PlayoutEventSink& sink) {
  auto engine = lists_.list_engine(list_id, sink);
  if (!engine) return core::fail(engine.error());
  const std::optional<float> threshold = autocue_threshold();
  return without_exceptions(path, [&] {
    return (*engine)->preload(path, kInitialDecodeSeconds, threshold.has_value(), threshold.value_or(0.0f));
  });
}

core::Status CartControl::cart_stop(const std::string& cart_id, const PlayoutEventSink& sink) {
  auto engines = lists_.engines_snapshot();
  if (!engines) return core::fail(engines.error());
  note_stop_of_starting(&cart_id);
  std::lock_guard reports(lists_.reports_);
  for (const auto& engine : *engines) engine->stop(cart_id);
  send_event(sink, stopped_report(cart_id));
  return core::ok();
}

core::Status CartControl::cart_fade(const std::string& cart_id, float db_per_second,
                                     const PlayoutEventSink& sink) {
  auto engines = lists_.engines_snapshot();
  if (!engines) return core::fail(engines.error());
  bool held = false;
  for (const auto& engine : *engines) {
    if (engine->fade_out(cart_id, db_per_second)) held = true;
  }
  // A held cart's end comes from its engine through the status pump.
  if (!held) {
    note_stop_of_starting(&cart_id);
    lists_.report_stopped(cart_id, sink);
  }
  return core::ok();
}

core::Status CartControl::cart_stop_all(const PlayoutEventSink& sink) {
  auto engines = lists_.engines_snapshot();
  if (!engines) return core::fail(engines.error());
  note_stop_of_starting(nullptr);
  for (const auto& engine : *engines) {
    std::lock_guard reports(lists_.reports_);
    for (std::string& cart_id : engine->stop_all()) send_event(sink, stopped_report(std::move(cart_id)));
  }
  return core::ok();
}

core::Status CartControl::drop_preloaded_tracks(const std::vector<std::string>& paths) {
  auto engines = lists_.engines_snapshot();
  if (!engines) return core::fail(engines.error());
  for (const auto& engine : *engines) engine->evict_preloads(paths);
  return core::ok();
}

std::vector<std::string> CartControl::stop_carts(const std::vector<std::string>& cart_ids,
                                                  const PlayoutEventSink& sink) {
  std::vector<std::string> stopped;
  if (cart_ids.empty()) return stopped;
  auto engines = lists_.engines_snapshot();
  if (!engines) return stopped;
  for (const std::string& cart_id : cart_ids) {
    note_stop_of_starting(&cart_id);
    std::lock_guard reports(lists_.reports_);
    const bool loaded = std::ranges::any_of(*engines, [&](const auto& engine) { return engine->is_loaded(cart_id); });
    for (const auto& engine : *engines) engine->stop(cart_id);
    if (!loaded) continue;
    send_event(sink, stopped_report(cart_id));
    stopped.push_back(cart_id);
  }
  return stopped;
}

void CartControl::note_stop_of_starting(const std::string* cart_id) {
  auto counts = starting_.lock();
  if (!counts) return;
  if (cart_id == nullptr) {
    for (auto& [id, entry] : **counts) ++entry.stops;
  } else if (auto it = (*counts)->find(*cart_id); it != (*counts)->end()) {
    ++it->second.stops;
  }
}

bool CartControl::is_cart_starting(const std::string& cart_id) {
  auto counts = starting_.lock();
  return counts && (*counts)->contains(cart_id);
}

bool CartControl::is_cart_busy(const std::string& cart_id) {
  if (is_cart_starting(cart_id)) return true;
  auto engines = lists_.engines_snapshot();
  if (!engines) return false;
  return std::ranges::any_of(*engines, [&](const auto& engine) { return engine->is_loaded(cart_id); });
}

core::Result<AutocueSettings> CartControl::autocue_settings() {
  auto autocue = autocue_.lock();
  if (!autocue) return core::fail(autocue.error());
  return **autocue;
}

core::Status CartControl::set_autocue_settings(const AutocueSettings& settings) {
  if (!std::isfinite(settings.threshold_db) || settings.threshold_db > kAutocueMaxDb ||
      settings.threshold_db < kAutocueMinDb) {
    return core::fail("autocue level must be between {} and {} dB", static_cast<int>(kAutocueMinDb),
                      static_cast<int>(kAutocueMaxDb));
  }
  if (auto saved = save_autocue_settings(settings); !saved) return saved;
  auto autocue = autocue_.lock();
  if (!autocue) return core::fail(autocue.error());
  **autocue = settings;
  return core::ok();
}

}  // namespace keltro::playout
