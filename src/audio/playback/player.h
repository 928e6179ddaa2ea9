#pragma once
// A running cart of an engine and the state the engine, the mixer, the refill
// threads and the audio thread share: the players map (guarded by the engine
// lock) and the master gain cell (one atomic float, never under a lock).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/playback/mix_marks.h"
#include "audio/playback/sample_blocks.h"
#include "core/platform/poisonable_mutex.h"

namespace keltro::audio {

// Floor of every peak level in dBFS.
inline constexpr float kLevelFloorDb = -125.0f;

// A running fade: `gain` is applied to the next frame, then multiplied by
// `multiplier` (once per output frame).
struct Fade {
  double gain = 1.0;
  double multiplier = 1.0;
};

// A player's start_frame before it is first mixed.
inline constexpr std::uint64_t kNotMixed = ~std::uint64_t{0};

struct Player {
  std::optional<Fade> fade = std::nullopt;
  // Interleaved left/right floats at the output rate; only ever grows.
  SampleBlocks samples = {};
  // Index of the next sample to play (advances by 2 per frame).
  std::size_t position = 0;
  // The block of `samples` that holds `position`, as the mixer last found it.
  std::size_t read_block = 0;
  std::uint64_t duration_ms = 0;
  // The engine's play counter at insertion: tells one start of a cart from a
  // later start of the same cart id.
  std::uint64_t generation = 0;
  std::uint32_t sample_rate = 0;
  // Peak levels of the last audio callback, dBFS.
  float level_l = kLevelFloorDb;
  float level_r = kLevelFloorDb;
  // The mix's frame count (MixerState::frames) just after the last frame
  // this player added to the mix: how far a rewind takes it back.
  std::uint64_t mixed_until = 0;
  // The mix frame at which this player's first frame was mixed
  // (kNotMixed until then). A rewind never has it begin before that frame.
  std::uint64_t start_frame = kNotMixed;
  // Where it stood at the first frame of each recent render (mix_marks.h).
  MarkRing<PlayerMark> marks = {};
  // Set by the mixer when the cart has ended; reaped by the status poll.
  bool finished = false;
  // `samples` holds the whole file (or the refill gave up).
  bool fully_loaded = false;
};

// Cart id to player; ordered by cart id, which is the order every listing of
// the map uses.
using PlayerMap = std::map<std::string, Player>;

// The players map behind the engine lock ("engine lock poisoned").
using PlayersLock = core::PoisonableMutex<PlayerMap>;
using SharedPlayers = std::shared_ptr<PlayersLock>;

SharedPlayers make_players();

// The engine's list level as a linear gain, read by the audio callback
// without a lock.
class MasterGainCell {
 public:
  explicit MasterGainCell(float gain = 1.0f) : gain_(gain) {}
  float load() const { return gain_.load(std::memory_order_relaxed); }
  void store(float gain) { gain_.store(gain, std::memory_order_relaxed); }
  // Stores `gain` and answers the gain it replaced.
  float exchange(float gain) { return gain_.exchange(gain, std::memory_order_relaxed); }

 private:
  std::atomic<float> gain_;
};
static_assert(std::atomic<float>::is_always_lock_free);

using SharedMasterGain = std::shared_ptr<MasterGainCell>;

SharedMasterGain make_master_gain();

// 1.0 for a value that is not finite, else the value limited to 0 .. 4.
float clamp_master_gain(float gain);

// Marks the cart's player fully loaded when it is still the start with this
// generation; a restarted or missing cart and a poisoned lock change nothing.
void mark_fully_loaded(const std::string& cart_id, std::uint64_t generation,
                       PlayersLock& players);

}  // namespace keltro::audio
