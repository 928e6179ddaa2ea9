#pragma once
// The format adapters: an output stream's data callback bound to the device's
// sample format. Each renders the mix (mixer.h) straight into a float buffer,
// or into a kept float buffer converted to the integer format, and measures
// the render.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/output/output_host.h"
#include "audio/output/sample_format.h"
#include "audio/playback/mixer.h"

namespace keltro::audio {

// What one output stream's callback owns.
struct MixerCallback {
  SharedPlayers players;
  SharedMasterGain master_gain;
  MixerState state;
  std::size_t channels = 2;
  // Float mix buffer of the integer adapters, kept between calls so that the
  // render thread allocates only when a buffer larger than any before comes.
  std::vector<float> scratch;
  SharedRenderStats stats;
  std::uint32_t sample_rate = 0;
  SharedRewindFloor floor;

  MixerCallback(SharedPlayers players, SharedMasterGain master_gain, std::uint32_t sample_rate,
                std::size_t channels, SharedRenderStats stats = nullptr, SharedRewindFloor floor = nullptr);

  // Takes back up to `frames` of the frames rendered last (mixer.h rewind);
  // answers how many. Called where the format adapters are.
  std::size_t rewind(std::size_t frames);

  // Format adapters, called with the device buffer; each render is measured.
  void fill_f32(std::span<float> out);
  void fill_i16(std::span<std::int16_t> out);
  void fill_u16(std::span<std::uint16_t> out);
  void fill_u8(std::span<std::uint8_t> out);
  void fill_i32(std::span<std::int32_t> out);

 private:
  // Renders `count` samples into the scratch buffer and converts them with
  // `convert` into `out`.
  template <class Sample, class Convert>
  void fill_converted(std::span<Sample> out, Convert convert);
  void measure(std::size_t count, std::uint64_t started_ns);
};

// Sample conversions of the integer adapters: clamp to -1 .. 1, scale,
// truncate toward zero; a NaN gives 0.
std::int16_t to_i16(float x);
std::uint16_t to_u16(float x);
std::uint8_t to_u8(float x);
std::int32_t to_i32(float x);

// The mixer bound to the stream's sample format; empty for formats that are
// not played.
DataCallback data_callback_for(SampleFormat format, std::shared_ptr<MixerCallback> mixer);

}  // namespace keltro::audio
