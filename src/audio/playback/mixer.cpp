#include "audio/playback/mixer.h"

#include <algorithm>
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

// Advances one player through this callback; answers whether it contributed
// a frame.
bool mix_player(Player& player, float* out, std::size_t count, std::size_t stride,
                std::size_t frames) {
  bool played = false;
  float peak_l = 0.0f;
  float peak_r = 0.0f;
  const float* samples = player.samples.data();
  const std::size_t length = player.samples.size();

  if (count >= stride) {
    std::size_t i = 0;
    if (player.fade) {
      Fade& fade = *player.fade;
      for (; i < frames; ++i) {
        if (player.position + 2 > length) break;
        const float g = static_cast<float>(fade.gain);
        fade.gain *= fade.multiplier;
        const float l = samples[player.position] * g;
        const float r = samples[player.position + 1] * g;
        out[i * stride] += l;
        out[i * stride + 1] += r;
        if (std::fabs(l) > peak_l) peak_l = std::fabs(l);
        if (std::fabs(r) > peak_r) peak_r = std::fabs(r);
        player.position += 2;
      }
    } else {
      // Frames available without running out.
      const std::size_t available = length > player.position ? (length - player.position) / 2 : 0;
      const std::size_t n = std::min(frames, available);
      const float* in = samples + player.position;
      for (; i < n; ++i) {
        const float l = in[2 * i];
        const float r = in[2 * i + 1];
        out[i * stride] += l;
        out[i * stride + 1] += r;
        if (std::fabs(l) > peak_l) peak_l = std::fabs(l);
        if (std::fabs(r) > peak_r) peak_r = std::fabs(r);
      }
      player.position += 2 * n;
    }
    if (i < frames) {
      // Ran out of samples at frame i: a fade keeps losing gain for the
      // frames it misses, so that it ends on time.
      if (i > 0) played = true;
      if (player.fade) {
        player.fade->gain *= std::pow(player.fade->multiplier, static_cast<double>(frames - i));
        if (player.fade->gain <= kFadeEnd) player.finished = true;
      }
    } else {
      played = true;
      if (player.fade && player.fade->gain <= kFadeEnd) player.finished = true;
    }
  } else if (player.fade && player.fade->gain <= kFadeEnd) {
    player.finished = true;
  }

  player.level_l = level_db(peak_l);
  player.level_r = level_db(peak_r);
  if (player.position + 2 > player.samples.size() && player.fully_loaded) player.finished = true;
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
    auto guard = players.lock();
    if (!guard) return;
    for (auto& [id, player] : **guard) {
      if (player.finished) continue;
      if (mix_player(player, out.data(), count, stride, frames)) played = true;
    }
  }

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

MixerCallback::MixerCallback(SharedPlayers players_in, SharedMasterGain master_in,
                             std::uint32_t sample_rate, std::size_t channels_in)
    : players(std::move(players_in)),
      master_gain(std::move(master_in)),
      state(make_mixer_state(master_gain->load(), sample_rate)),
      channels(channels_in) {}

std::span<float> MixerCallback::mix_into_scratch(std::size_t count) {
  if (scratch.size() < count) scratch.resize(count);
  std::span<float> mix(scratch.data(), count);
  render(*players, mix, state, master_gain->load(), channels);
  return mix;
}

void MixerCallback::fill_f32(std::span<float> out) {
  render(*players, out, state, master_gain->load(), channels);
}

void MixerCallback::fill_i16(std::span<std::int16_t> out) {
  auto mix = mix_into_scratch(out.size());
  std::transform(mix.begin(), mix.end(), out.begin(), to_i16);
}

void MixerCallback::fill_u16(std::span<std::uint16_t> out) {
  auto mix = mix_into_scratch(out.size());
  std::transform(mix.begin(), mix.end(), out.begin(), to_u16);
}

void MixerCallback::fill_u8(std::span<std::uint8_t> out) {
  auto mix = mix_into_scratch(out.size());
  std::transform(mix.begin(), mix.end(), out.begin(), to_u8);
}

std::int16_t to_i16(float x) {
  if (std::isnan(x)) return 0;
  const float v = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(std::trunc(v), -32768.0f, 32767.0f));
}

std::uint16_t to_u16(float x) {
  if (std::isnan(x)) return 0;
  const float v = std::clamp(x, -1.0f, 1.0f) * 32767.0f + 32768.0f;
  return static_cast<std::uint16_t>(std::clamp(std::trunc(v), 0.0f, 65535.0f));
}

std::uint8_t to_u8(float x) {
  if (std::isnan(x)) return 0;
  const float v = std::clamp(x, -1.0f, 1.0f) * 127.0f + 128.0f;
  return static_cast<std::uint8_t>(std::clamp(std::trunc(v), 0.0f, 255.0f));
}

}  // namespace keltro::audio
