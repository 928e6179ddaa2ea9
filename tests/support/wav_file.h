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

// The tone's amplitude in the second of stereo audio that starts 100 ms after
// the first sample above 0.05: the best of its 0.1 s windows, so that one
// drop-out on a loaded machine does not lower the figure. 0 when nothing
// loud comes or less than that second was recorded.
double tone_after_onset(std::span<const float> stereo, std::uint32_t sample_rate, double frequency);

}  // namespace keltro::test
