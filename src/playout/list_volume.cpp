// List volumes with their sequence numbers, and the on-screen fader holds.

#include "playout/playout_state.h"

namespace keltro::playout {
namespace {

// A dragged fader counts as held for this long after its last move.
constexpr auto kFaderHoldTime = std::chrono::seconds(1);

}  // namespace

core::Result<VolumeResult> PlayoutState::set_list_volume(const std::string& list_id, float volume, bool persist,
                                                         const PlayoutEventSink& sink) {
  // The hold is noted before the volume lock is awaited, so fader_held sees the drag even while
  // this change waits. A persisted move ends the drag but still refreshes the time that
  // fader_moved_since reads.
  if (auto holds = fader_holds_.lock()) (**holds)[list_id] = FaderHold{clock_->steady_now(), !persist};
  return apply_list_volume(list_id, volume, persist, sink);
}

core::Result<VolumeResult> PlayoutState::apply_list_volume(const std::string& list_id, float volume, bool persist,
                                                           const PlayoutEventSink& sink) {
  const float gain = audio::clamp_master_gain(volume);
  // Held until the number is taken, so changes cannot interleave: the higher number belongs to the
  // gain that the engine got last. A failed save returns before the engine or the number changes.
  auto seq = volume_seq_.lock();
  if (!seq) return core::fail(seq.error());
  if (persist) {
    auto settings_lock = settings_.lock();
    if (!settings_lock) return core::fail(settings_lock.error());
    auto saved = update_audio_settings([&](AudioSettings& settings) -> core::Result<bool> {
      settings.list_volumes[list_id] = gain;
      return true;
    });
    if (!saved) return core::fail(saved.error());
  }
  if (auto engines = engines_.lock()) {
    auto it = (*engines)->find(list_id);
    if (it != (*engines)->end()) it->second.engine->set_master_gain(gain);
  }
  const std::uint64_t applied = ++**seq;
  // Released before the sink runs, so change 8 may be reported ahead of change 7; the number tells
  // the receiver which is newer.
  seq->release();
  send_event(sink, Volume{list_id, applied, gain});
  return VolumeResult{gain, applied};
}

bool PlayoutState::fader_held(const std::string& list_id) {
  auto holds = fader_holds_.lock();
  if (!holds) return false;
  auto it = (*holds)->find(list_id);
  if (it == (*holds)->end() || !it->second.dragging) return false;
  // The limit is exclusive: a drag last moved 999 ms ago is held, one of 1000 ms is not.
  return clock_->steady_now() - it->second.moved_at < kFaderHoldTime;
}

bool PlayoutState::fader_moved_since(const std::string& list_id, std::chrono::steady_clock::time_point instant) {
  auto holds = fader_holds_.lock();
  if (!holds) return false;
  auto it = (*holds)->find(list_id);
  return it != (*holds)->end() && it->second.moved_at > instant;
}

}  // namespace keltro::playout
