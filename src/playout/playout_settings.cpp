// The move of the old board-wide device onto the lists.

#include <utility>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "playout/playout_state.h"

namespace keltro::playout {

core::Result<std::uint64_t> adopt_legacy_playout_default(AudioSettingsStore& settings,
                                                         const std::vector<std::string>& list_ids) {
  // Without an old device there is nothing to move and nothing is written.
  // Stored first: a write that fails is answered and moves nothing.
  std::string old_device;
  std::uint64_t count = 0;
  auto moved = settings.store_then_apply([&](AudioSettings& audio) {
    if (!audio.playout_device_id || audio.playout_device_id->empty()) return false;
    old_device = *std::exchange(audio.playout_device_id, std::nullopt);
    for (const std::string& list_id : list_ids) {
      if (audio.list_device_ids.try_emplace(list_id, old_device).second) ++count;
    }
    return true;
  });
  if (!moved) return core::fail(moved.error());
  if (old_device.empty()) return 0;
  core::logger(core::log_target::playout)
      .info("migrated the board-wide playout device \"{}\" onto {} list(s)", old_device, count);
  return count;
}

}  // namespace keltro::playout
