#pragma once
// The data callback of an engine's output stream: sums the unfinished players
// into the device buffer with fades, end detection and peak meters, then
// applies the master gain with a 3 ms one-pole ramp and a hard limit to full
// scale. The format adapters (mixer_callback.h) bind it to the device's
// sample format and measure each render.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "audio/playback/mix_marks.h"
#include "audio/playback/player.h"

namespace keltro::audio {

struct MixerState {
  // Master gain applied at the end of the last callback.
  float current = 1.0f;
  // Ramp step per frame: 1 - e^(-1 / (rate * 0.003)).
  float coefficient = 1.0f;
  // Frames rendered so far, less those taken back by rewind().
  std::uint64_t frames = 0;
  // Where the ramp stood at the first frame of each recent render.
  MarkRing<MasterMark> marks = {};
};

// The state for a stream at `sample_rate` (0 taken as 1) whose master cell
// holds `current` now.
MixerState make_mixer_state(float current, std::uint32_t sample_rate);

// Mixes the players into `out` (interleaved, `channels` per frame; fewer than
// 2 is taken as 2). Only channels 1 and 2 of a frame carry sound. A poisoned
// engine lock gives silence and leaves `state` unchanged. No allocation.
void render(PlayersLock& players, std::span<float> out, MixerState& state, float target,
            std::size_t channels);

// The mix frame before which a rewind never goes, shared by an engine and
// its stream's callback: the end of the last cart the status poll took off
// after it ended, whose tail must stay as it was mixed. Written and read
// under the engine lock.
struct RewindFloor {
  std::atomic<std::uint64_t> frame{0};
  void raise(std::uint64_t to) {
    if (to > frame.load(std::memory_order_relaxed)) frame.store(to, std::memory_order_relaxed);
  }
  std::uint64_t get() const { return frame.load(std::memory_order_relaxed); }
};
using SharedRewindFloor = std::shared_ptr<RewindFloor>;

// Takes back up to `frames` of the frames rendered last, which the output
// layer will render again from there (a cart stopped, faded or started, the
// level moved). The mix goes back to the first frame of one of its recent
// renders, the earliest that `frames` and `floor` allow, and stands there
// exactly as it stood when that frame was first rendered: the master gain's
// ramp, and every player's position, fade gain and end. What is rendered
// again therefore goes on without a step; only what changed since (a cart
// stopped or started, a fade begun, a new level) differs, from that frame
// on. A cart first mixed later than that frame starts again where it was
// first mixed, never earlier; one not mixed yet starts there. Nothing is
// taken back (0) when no render began within reach, or when a player's
// place at that frame is no longer known: the change is then heard behind
// the queue. Never goes back before `floor`, read under the engine lock.
// Answers how many frames were taken back. A poisoned engine lock takes
// nothing back. No allocation.
std::size_t rewind(PlayersLock& players, MixerState& state, std::size_t frames, const RewindFloor& floor);

// What the callback measures of itself, in relaxed atomics that anyone reads
// without a lock: how many renders ran, the longest, and how many took more
// than half the period of the buffer they filled.
struct RenderStats {
  std::atomic<std::uint64_t> renders{0};
  std::atomic<std::uint64_t> longest_ns{0};
  std::atomic<std::uint64_t> late_renders{0};

  // Counts one render of `elapsed_ns` for a buffer of `period_ns`.
  void record(std::uint64_t elapsed_ns, std::uint64_t period_ns);
};

// A copy of the figures at one moment.
struct RenderFigures {
  std::uint64_t renders = 0;
  std::uint64_t longest_ns = 0;
  std::uint64_t late_renders = 0;
};

RenderFigures read_figures(const RenderStats& stats);

using SharedRenderStats = std::shared_ptr<RenderStats>;

}  // namespace keltro::audio
