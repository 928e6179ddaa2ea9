// List volumes with their sequence numbers, and the on-screen fader holds.

#include "playout/levels/list_levels.h"

#include <utility>

namespace keltro::playout {
namespace {

// A dragged fader counts as held for this long after its last move.
constexpr auto kFaderHoldTime = std::chrono::seconds(1);

// The Unix time in milliseconds times 1000; 0 before 1970.
std::uint64_t initial_volume_seq(const core::Clock& clock) {
  auto since_epoch = clock.system_now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  if (ms < 0) return 0;
  return static_cast<std::uint64_t>(ms) * 1000;
}

}  // namespace

ListLevels::ListLevels(ListEngines& lists, std::shared_ptr<const core::Clock> clock)
    : lists_(lists), clock_(std::move(clock)), volume_seq_("volume", initial_volume_seq(*clock_)) {}

core::Result<VolumeResult> ListLevels::set_list_volume(const std::string& list_id, float volume, bool persist,
                                                         const PlayoutEventSink& sink) {
  if (auto holds = fader_holds_.lock()) (**holds)[list_id] = FaderHold{clock_->steady_now(), !persist};
  return apply_list_volume(list_id, volume, persist, sink);
}

core::Result<VolumeResult> ListLevels::apply_list_volume(const std::string& list_id, float volume, bool persist,
                                                           const PlayoutEventSink& sink) {
  const float gain = audio::clamp_master_gain(volume);
  auto seq = volume_seq_.lock();
  if (!seq) return core::fail(seq.error());
  if (persist) {
    // In memory at once; the file follows on the settings store's writer,
    // so that no fader waits for it.
    auto stored = lists_.settings_.change([&](AudioSettings& settings) {
      auto [it, added] = settings.list_volumes.try_emplace(list_id, gain);
      if (added) return true;
      return std::exchange(it->second, gain) != gain;
    });
    if (!stored) return core::fail(stored.error());
  }
  lists_.set_engine_gain(list_id, gain);
  const std::uint64_t applied = ++**seq;
  seq->release();
  send_event(sink, Volume{list_id, applied, gain});
  return VolumeResult{gain, applied};
}

bool ListLevels::fader_held(const std::string& list_id) {
  auto holds = fader_holds_.lock();
  if (!holds) return false;
  auto it = (*holds)->find(list_id);
  if (it == (*holds)->end() || !it->second.dragging) return false;
  return clock_->steady_now() - it->second.moved_at < kFaderHoldTime;
}

bool ListLevels::fader_moved_since(const std::string& list_id, std::chrono::steady_clock::time_point instant) {
  auto holds = fader_holds_.lock();
  if (!holds) return false;
  auto it = (*holds)->find(list_id);
  return it != (*holds)->end() && it->second.moved_at > instant;
}

}  // namespace keltro::playout
