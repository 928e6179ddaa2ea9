#include "audio/playback/mixer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace keltro::audio {
namespace {

constexpr float kSnap = 0.00001f;
constexpr double kFadeEnd = 0.001;

float level_db(float peak) {
  if (!(peak > 0.0001f)) return kLevelFloorDb;
  return std::max(20.0f * std::log10(peak), kLevelFloorDb);
}

// Full-scale limit; a NaN leaves as silence so that no device ever sees one.
float limit(float x) {
  if (std::isnan(x)) return 0.0f;
  return std::clamp(x, -1.0f, 1.0f);
}

// Whether the player has ended: its fade has run down, or it has played the
// whole file.
bool has_ended(const Player& player) {
  return (player.fade && player.fade->gain <= kFadeEnd) ||
         (player.position + 2 > player.samples.size() && player.fully_loaded);
}

// Advances one player through this callback, whose first frame is frame
// `mix_start` of the mix; answers whether it contributed a frame.
bool mix_player(Player& player, float* out, std::size_t count, std::size_t stride,
                std::size_t frames, std::uint64_t mix_start) {
  bool played = false;
  float peak_l = 0.0f;
  float peak_r = 0.0f;

  if (player.start_frame == kNotMixed) player.start_frame = mix_start;
  // A cart that a rewind left waiting for the frame it was first mixed at.
  const std::uint64_t waits = player.start_frame > mix_start ? player.start_frame - mix_start : 0;

  if (count >= stride && waits < frames) {
    std::size_t i = static_cast<std::size_t>(waits);
    // One run of contiguous samples (the rest of a block) at a time.
    while (i < frames) {
      const std::span<const float> run = player.samples.run_at(player.position, player.read_block);
      const std::size_t n = std::min(frames - i, run.size() / 2);
      if (n == 0) break;
      const float* in = run.data();
      float* to = out + i * stride;
      if (player.fade) {
        Fade& fade = *player.fade;
        for (std::size_t k = 0; k < n; ++k) {
          const float g = static_cast<float>(fade.gain);
          fade.gain *= fade.multiplier;
          const float l = in[2 * k] * g;
          const float r = in[2 * k + 1] * g;
          to[k * stride] += l;
          to[k * stride + 1] += r;
          peak_l = std::max(peak_l, std::fabs(l));
          peak_r = std::max(peak_r, std::fabs(r));
        }
      } else {
        for (std::size_t k = 0; k < n; ++k) {
          const float l = in[2 * k];
          const float r = in[2 * k + 1];
          to[k * stride] += l;
          to[k * stride + 1] += r;
          peak_l = std::max(peak_l, std::fabs(l));
          peak_r = std::max(peak_r, std::fabs(r));
        }
      }
      player.position += 2 * n;
      i += n;
    }
    if (i > waits) player.mixed_until = mix_start + i;
    if (i < frames) {
      // Ran out of samples at frame i: a fade keeps losing gain for the
      // frames it misses, so that it ends on time.
      if (i > waits) played = true;
      if (player.fade) player.fade->gain *= std::pow(player.fade->multiplier, static_cast<double>(frames - i));
    } else {
      played = true;
    }
  }

  player.level_l = level_db(peak_l);
  player.level_r = level_db(peak_r);
  if (has_ended(player)) player.finished = true;
  return played;
}

}  // namespace

MixerState make_mixer_state(float current, std::uint32_t sample_rate) {
  const float rate = sample_rate == 0 ? 1.0f : static_cast<float>(sample_rate);
  return MixerState{current, 1.0f - std::exp(-1.0f / (rate * 0.003f))};
}

void render(PlayersLock& players, std::span<float> out, MixerState& state, float target,
            std::size_t channels) {
  std::fill(out.begin(), out.end(), 0.0f);
  const std::size_t count = out.size();
  const std::size_t stride = channels >= 3 ? channels : 2;
  const std::size_t frames = count / stride;

  bool played = false;
  {
    // A poisoned lock leaves silence, quietly: this runs every few ms.
    auto guard = players.lock_unless_poisoned();
    if (!guard) return;
    if (frames > 0) state.marks.push(MasterMark{state.frames, state.current});
    for (auto& [id, player] : **guard) {
      if (frames > 0) {
        player.marks.push(PlayerMark{state.frames, player.position, player.fade ? player.fade->gain : 1.0,
                                     static_cast<std::uint32_t>(player.read_block), player.finished});
      }
      if (player.finished) continue;
      if (mix_player(player, out.data(), count, stride, frames, state.frames)) played = true;
    }
  }
  state.frames += frames;

  if (!played) {
    state.current = target;
    return;
  }
  if (std::fabs(target - state.current) < kSnap) {
    state.current = target;
    for (float& x : out) x = limit(x * target);
    return;
  }
  float current = state.current;
  const float coefficient = state.coefficient;
  for (std::size_t start = 0; start < count; start += stride) {
    const float next = current + (target - current) * coefficient;
    // Above a gain of about 1.4 single precision can no longer step into the
    // snap window: a step that changes nothing has arrived.
    current = next == current ? target : next;
    const std::size_t end = std::min(start + stride, count);
    for (std::size_t k = start; k < end; ++k) out[k] = limit(out[k] * current);
  }
  if (std::fabs(target - current) < kSnap) current = target;
  state.current = current;
}

std::size_t rewind(PlayersLock& players, MixerState& state, std::size_t frames, const RewindFloor& floor) {
  auto guard = players.lock_unless_poisoned();
  if (!guard) return 0;
  const std::uint64_t earliest =
      std::max(state.frames - std::min<std::uint64_t>(frames, state.frames), floor.get());
  // The earliest render that began within reach.
  const MasterMark* back = nullptr;
  for (std::size_t i = 0; i < state.marks.size() && back == nullptr; ++i) {
    if (state.marks.at(i).frame >= earliest) back = &state.marks.at(i);
  }
  if (back == nullptr || back->frame >= state.frames) return 0;
  const std::uint64_t back_to = back->frame;
  // Every player mixed before that frame must know where it stood there.
  for (const auto& [id, player] : **guard) {
    if (player.start_frame < back_to && player.marks.find(back_to) == nullptr) return 0;
  }
  for (auto& [id, player] : **guard) {
    if (player.start_frame < back_to) {
      const PlayerMark& mark = *player.marks.find(back_to);
      player.position = mark.position;
      player.read_block = mark.read_block;
      if (player.fade) player.fade->gain = mark.fade_gain;
      player.finished = mark.finished;
    } else {
      // Not mixed before that frame: as it was inserted. A fade asked for
      // meanwhile begins with its first frame.
      player.position = 0;
      player.read_block = 0;
      if (player.fade) player.fade->gain = 1.0;
      player.finished = has_ended(player);
    }
    player.marks.drop_from(back_to);
    player.mixed_until = std::min(player.mixed_until, back_to);
  }
  const auto taken = static_cast<std::size_t>(state.frames - back_to);
  state.current = back->current;
  state.frames = back_to;
  state.marks.drop_from(back_to);
  return taken;
}

void RenderStats::record(std::uint64_t elapsed_ns, std::uint64_t period_ns) {
  renders.fetch_add(1, std::memory_order_relaxed);
  std::uint64_t longest = longest_ns.load(std::memory_order_relaxed);
  while (elapsed_ns > longest &&
         !longest_ns.compare_exchange_weak(longest, elapsed_ns, std::memory_order_relaxed)) {
  }
  if (elapsed_ns * 2 > period_ns) late_renders.fetch_add(1, std::memory_order_relaxed);
}

RenderFigures read_figures(const RenderStats& stats) {
  return RenderFigures{stats.renders.load(std::memory_order_relaxed),
                       stats.longest_ns.load(std::memory_order_relaxed),
                       stats.late_renders.load(std::memory_order_relaxed)};
}

}  // namespace keltro::audio
