// The move of the old board-wide device onto the lists.

#include <utility>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "playout/playout_state.h"

namespace keltro::playout {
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
  core::logger(core::log_target::playout)
      .info("migrated the board-wide playout device \"{}\" onto {} list(s)", old_device, count);
  return count;
}

}  // namespace keltro::playout
