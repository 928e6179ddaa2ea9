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
  // Leaves 1000 numbers per millisecond, so a later start begins above an earlier run's numbers
  // unless that run averaged more changes or the clock was set back.
  return static_cast<std::uint64_t>(ms) * 1000;
}

}  // namespace

// clock_ is declared before volume_seq_ and so is initialised first; the starting number is read
// through it.
ListLevels::ListLevels(ListEngines& lists, std::shared_ptr<const core::Clock> clock)
    : lists_(lists), clock_(std::move(clock)), volume_seq_("volume", Levels{initial_volume_seq(*clock_), {}}) {}

core::Result<VolumeResult> ListLevels::set_list_volume(const std::string& list_id, float volume, bool persist,
                                                         const PlayoutEventSink& sink) {
  // A persistent move is recorded with dragging off, which ends the hold at once but still counts
  // for fader_moved_since. If the lock fails, the move goes unrecorded and the volume is applied
  // all the same.
  if (auto holds = fader_holds_.lock()) (**holds)[list_id] = FaderHold{clock_->steady_now(), !persist};
  return apply_list_volume(list_id, volume, persist, sink);
}

core::Result<VolumeResult> ListLevels::apply_list_volume(const std::string& list_id, float volume, bool persist,
                                                           const PlayoutEventSink& sink) {
  const float gain = audio::clamp_master_gain(volume);
  if (!persist) return apply_gain(list_id, gain, std::nullopt, sink);
  // Read before the write begins, so that a drag during it gets a higher number and apply_gain can
  // tell.
  auto since = current_seq();
  if (!since) return core::fail(since.error());
  std::optional<core::Result<VolumeResult>> applied;
  auto stored = lists_.settings_.store_then_apply(stored_volume(list_id, gain),
                                                  [&] { applied = apply_gain(list_id, gain, *since, sink); });
  if (!stored) return core::fail(stored.error());
  if (!applied) return core::fail("the stored level could not be applied");
  return std::move(*applied);
}

void ListLevels::store_list_volume(const std::string& list_id, float volume, const PlayoutEventSink& sink,
                                   VolumeStored done) {
  const float gain = audio::clamp_master_gain(volume);
  auto since = current_seq();
  if (!since) return done(core::fail(since.error()));
  // Shared between the two callbacks, as this function may return before they run: the applying
  // one fills it, and must run before the one that reports.
  auto applied = std::make_shared<std::optional<core::Result<VolumeResult>>>();
  auto told = std::make_shared<VolumeStored>(std::move(done));
  auto queued = lists_.settings_.store(
      stored_volume(list_id, gain),
      [applied, told](const core::Status& stored) {
        if (!stored) return (*told)(core::fail(stored.error()));
        if (!*applied) return (*told)(core::fail("the stored level could not be applied"));
        (*told)(std::move(**applied));
      },
      [this, applied, list_id, gain, since = *since, sink] { *applied = apply_gain(list_id, gain, since, sink); });
  if (!queued) (*told)(core::fail(queued.error()));
}

core::Result<std::uint64_t> ListLevels::current_seq() {
  auto levels = volume_seq_.lock();
  if (!levels) return core::fail(levels.error());
  return (*levels)->seq;
}

AudioSettingsStore::Change ListLevels::stored_volume(const std::string& list_id, float gain) {
  return [list_id, gain](AudioSettings& settings) {
    // try_emplace leaves an existing entry alone, so the exchange overwrites it and tells whether
    // it differed: 0.5 over 0.5 answers false, 0.8 over 0.5 true.
    auto [it, added] = settings.list_volumes.try_emplace(list_id, gain);
    if (added) return true;
    return std::exchange(it->second, gain) != gain;
  };
}

core::Result<VolumeResult> ListLevels::apply_gain(const std::string& list_id, float gain,
                                                  std::optional<std::uint64_t> stored_since,
                                                  const PlayoutEventSink& sink) {
  auto levels = volume_seq_.lock();
  if (!levels) return core::fail(levels.error());
  Levels& l = **levels;
  if (stored_since) {
    // Moved since the store was asked for: the newer level stays in force
    // (and is stored by its own change); this one is only kept in the file.
    auto moved = l.moved.find(list_id);
    // Asked for at 1000 and dragged at 1001 meanwhile: 1001 > 1000, so nothing is applied or sent.
    // The number answered is then the latest of any list.
    if (moved != l.moved.end() && moved->second > *stored_since) return VolumeResult{gain, l.seq};
  }
  lists_.set_engine_gain(list_id, gain);
  const std::uint64_t applied = ++l.seq;
  // Stored changes are left out of moved, so two stores asked for at 1000 both apply in turn; were
  // the first recorded as 1001, the second would be taken for outdated.
  if (!stored_since) l.moved[list_id] = applied;
  // After this l must not be touched, which is why the number was copied. A sink that sets a level
  // in turn finds this lock released.
  levels->release();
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

// Ignores dragging, so the persistent move at the end of a drag counts too; a move at the very
// instant does not.
bool ListLevels::fader_moved_since(const std::string& list_id, std::chrono::steady_clock::time_point instant) {
  auto holds = fader_holds_.lock();
  if (!holds) return false;
  auto it = (*holds)->find(list_id);
  return it != (*holds)->end() && it->second.moved_at > instant;
}

}  // namespace keltro::playout
