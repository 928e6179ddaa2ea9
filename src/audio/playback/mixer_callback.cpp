/*
 * Runs one render of the mix per device buffer and hands it over in the device's sample format.
 * The callback chosen for the format enters one fill method, which reads the master gain once,
 * renders, converts if the format is an integer one, and records the time taken. Fills and rewinds
 * share the mixer state, which has no lock of its own, so they must not overlap.
 */
#include "audio/playback/mixer_callback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace keltro::audio {

// The ramp starts at the gain the master cell holds now, so a new stream doesn't fade towards it.
// This reads master_gain, which must stay declared before state. Null stats or floor get a private
// instance, so later code dereferences them unchecked.
MixerCallback::MixerCallback(SharedPlayers players_in, SharedMasterGain master_in,
                             std::uint32_t rate, std::size_t channels_in, SharedRenderStats stats_in,
                             SharedRewindFloor floor_in)
    : players(std::move(players_in)),
      master_gain(std::move(master_in)),
      state(make_mixer_state(master_gain->load(), rate)),
      channels(channels_in),
      stats(stats_in ? std::move(stats_in) : std::make_shared<RenderStats>()),
      sample_rate(rate),
      floor(floor_in ? std::move(floor_in) : std::make_shared<RewindFloor>()) {}

std::size_t MixerCallback::rewind(std::size_t frames) {
  return audio::rewind(*players, state, frames, *floor);
}

namespace {

// Steady, so a change of the wall clock can't make the unsigned difference in measure() wrap.
std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

void MixerCallback::measure(std::size_t count, std::uint64_t started_ns) {
  const std::uint64_t elapsed = now_ns() - started_ns;
  // Same stride as render(). 960 stereo samples at 48000 Hz are 480 frames, a period of 10,000,000
  // ns; a render above 5 ms then counts as late.
  const std::size_t frames = count / (channels >= 3 ? channels : 2);
  const std::uint64_t rate = sample_rate == 0 ? 1 : sample_rate;
  stats->record(elapsed, static_cast<std::uint64_t>(frames) * 1'000'000'000u / rate);
}

template <class Sample, class Convert>
void MixerCallback::fill_converted(std::span<Sample> out, Convert convert) {
  // Taken before the resize, so growing the buffer and converting count as render time.
  const std::uint64_t started = now_ns();
  if (scratch.size() < out.size()) scratch.resize(out.size());
  // The scratch buffer never shrinks, so the span is cut to this call's size.
  std::span<float> mix(scratch.data(), out.size());
  render(*players, mix, state, master_gain->load(), channels);
  std::transform(mix.begin(), mix.end(), out.begin(), convert);
  measure(out.size(), started);
}

void MixerCallback::fill_f32(std::span<float> out) {
  const std::uint64_t started = now_ns();
  render(*players, out, state, master_gain->load(), channels);
  measure(out.size(), started);
}

void MixerCallback::fill_i16(std::span<std::int16_t> out) { fill_converted(out, to_i16); }
void MixerCallback::fill_u16(std::span<std::uint16_t> out) { fill_converted(out, to_u16); }
void MixerCallback::fill_u8(std::span<std::uint8_t> out) { fill_converted(out, to_u8); }
void MixerCallback::fill_i32(std::span<std::int32_t> out) { fill_converted(out, to_i32); }

std::int16_t to_i16(float x) {
  if (std::isnan(x)) return 0;
  const float v = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(std::trunc(v), -32768.0f, 32767.0f));
}

std::uint16_t to_u16(float x) {
  if (std::isnan(x)) return 0;
  // Centred on 32768: -1 gives 1, 0 gives 32768 and 1 gives 65535.
  const float v = std::clamp(x, -1.0f, 1.0f) * 32767.0f + 32768.0f;
  return static_cast<std::uint16_t>(std::clamp(std::trunc(v), 0.0f, 65535.0f));
}

std::uint8_t to_u8(float x) {
  if (std::isnan(x)) return 0;
  const float v = std::clamp(x, -1.0f, 1.0f) * 127.0f + 128.0f;
  return static_cast<std::uint8_t>(std::clamp(std::trunc(v), 0.0f, 255.0f));
}

std::int32_t to_i32(float x) {
  if (std::isnan(x)) return 0;
  // In double, because float rounds 2147483647 up to 2147483648, which would overflow the cast at
  // full scale.
  const double scaled = std::clamp(static_cast<double>(x), -1.0, 1.0) * 2147483647.0;
  return static_cast<std::int32_t>(scaled);
}

DataCallback data_callback_for(SampleFormat format, std::shared_ptr<MixerCallback> mixer) {
  switch (format) {
    case SampleFormat::F32:
      // The captured pointer keeps the mixer alive as long as the callback; n counts samples, not
      // bytes or frames.
      return [mixer](void* data, std::size_t n) {
        mixer->fill_f32(std::span(static_cast<float*>(data), n));
      };
    case SampleFormat::I16:
      return [mixer](void* data, std::size_t n) {
        mixer->fill_i16(std::span(static_cast<std::int16_t*>(data), n));
      };
    case SampleFormat::U16:
      return [mixer](void* data, std::size_t n) {
        mixer->fill_u16(std::span(static_cast<std::uint16_t*>(data), n));
      };
    case SampleFormat::U8:
      return [mixer](void* data, std::size_t n) {
        mixer->fill_u8(std::span(static_cast<std::uint8_t*>(data), n));
      };
    case SampleFormat::I32:
      return [mixer](void* data, std::size_t n) {
        mixer->fill_i32(std::span(static_cast<std::int32_t*>(data), n));
      };
    default:
      return {};
  }
}

}  // namespace keltro::audio
