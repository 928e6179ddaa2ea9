#pragma once
// Audio fixtures made by the tests: 16-bit PCM WAV files holding a sine tone
// (written with support/wav_writer.h), and measures of what was played.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace keltro::test {

struct Tone {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  double seconds = 1.0;
  double frequency = 440.0;  // 0: silence
  double amplitude = 0.5;    // peak, 0..1
  double lead_silence = 0.0;  // seconds of silence before the tone
};

// Writes the tone as a canonical RIFF/WAVE file (PCM, 16-bit, interleaved).
// Throws std::runtime_error when it cannot write.
void write_tone_wav(const std::filesystem::path& file, const Tone& tone);

// The peak absolute sample value of a stretch of samples.
float peak(std::span<const float> samples);

// The amplitude of the component at one frequency in the first channel of an
// interleaved buffer (a single-bin Fourier transform).
double tone_power(std::span<const float> interleaved, std::size_t channels, std::uint32_t sample_rate,
                  double frequency);

}  // namespace keltro::test
