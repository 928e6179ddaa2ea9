#pragma once
// The data callback of an engine's output stream: sums the unfinished players
// into the device buffer with fades, end detection and peak meters, then
// applies the master gain with a 3 ms one-pole ramp and a hard limit to full
// scale. Thin adapters bind it to the device's sample format.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/playback/player.h"

namespace keltro::audio {

struct MixerState {
  // Master gain applied at the end of the last callback.
  float current = 1.0f;
  // Ramp step per frame: 1 - e^(-1 / (rate * 0.003)).
  float coefficient = 1.0f;
};

// The state for a stream at `sample_rate` (0 taken as 1) whose master cell
// holds `current` now.
MixerState make_mixer_state(float current, std::uint32_t sample_rate);

// Mixes the players into `out` (interleaved, `channels` per frame; fewer than
// 2 is taken as 2). Only channels 1 and 2 of a frame carry sound. A poisoned
// engine lock gives silence and leaves `state` unchanged. No allocation.
void render(PlayersLock& players, std::span<float> out, MixerState& state, float target,
            std::size_t channels);

// What one output stream's callback owns.
struct MixerCallback {
  SharedPlayers players;
  SharedMasterGain master_gain;
  MixerState state;
  std::size_t channels = 2;
  // Float mix buffer of the integer adapters, kept between calls so that the
  // render thread allocates only when a buffer larger than any before comes.
  std::vector<float> scratch;

  MixerCallback(SharedPlayers players, SharedMasterGain master_gain, std::uint32_t sample_rate,
                std::size_t channels);

  // Format adapters, called with the device buffer.
  void fill_f32(std::span<float> out);
  void fill_i16(std::span<std::int16_t> out);
  void fill_u16(std::span<std::uint16_t> out);
  void fill_u8(std::span<std::uint8_t> out);

 private:
  std::span<float> mix_into_scratch(std::size_t count);
};

// Sample conversions of the integer adapters: clamp to -1 .. 1, scale,
// truncate toward zero; a NaN gives 0.
std::int16_t to_i16(float x);
std::uint16_t to_u16(float x);
std::uint8_t to_u8(float x);

}  // namespace keltro::audio
