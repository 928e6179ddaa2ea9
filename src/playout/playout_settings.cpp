// The operations that change the playout's settings in force: autocue, a
// list's device, and the move of the old board-wide device onto the lists.

#include <cmath>
#include <set>

#include "core/platform/log.h"
#include "playout/playout_state.h"

namespace keltro::playout {
namespace {

constexpr float kAutocueMinDb = -70.0f;
constexpr float kAutocueMaxDb = -40.0f;

}  // namespace

core::Result<AutocueSettings> PlayoutState::autocue_settings() {
  auto autocue = autocue_.lock();
  if (!autocue) return core::fail(autocue.error());
  return **autocue;
}

core::Status PlayoutState::set_autocue_settings(const AutocueSettings& settings) {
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

core::Status PlayoutState::set_list_audio_device(const std::string& list_id, const std::optional<std::string>& device,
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

core::Result<std::uint64_t> adopt_legacy_playout_default(const std::vector<std::string>& list_ids) {
  // Without an old device there is nothing to move and nothing is written.
  const auto legacy = load_audio_settings().playout_device_id;
  if (!legacy || legacy->empty()) return 0;
  std::string old_device;
  std::uint64_t count = 0;
  auto saved = update_audio_settings([&](AudioSettings& settings) -> core::Result<bool> {
    std::optional<std::string> legacy = std::exchange(settings.playout_device_id, std::nullopt);
    if (!legacy || legacy->empty()) return false;
    old_device = *legacy;
    for (const std::string& list_id : list_ids) {
      if (settings.list_device_ids.try_emplace(list_id, old_device).second) ++count;
    }
    return true;
  });
  if (!saved) return core::fail(saved.error());
  if (old_device.empty()) return 0;
  core::logger("keltro_playout")
      .info("migrated the board-wide playout device \"{}\" onto {} list(s)", old_device, count);
  return count;
}

}  // namespace keltro::playout
