/*
 * Builds a test tone as silence followed by a sine and passes it to write_wav, and measures
 * samples by peak or by strength at one frequency. tone_after_onset finds where sound starts, then
 * runs tone_power over ten consecutive windows. Nothing is kept between calls.
 */
#include "support/wav_file.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "support/wav_writer.h"

namespace keltro::test {

void write_tone_wav(const std::filesystem::path& file, const Tone& tone) {
  const auto lead = static_cast<std::size_t>(std::llround(tone.lead_silence * tone.sample_rate));
  const auto frames = static_cast<std::size_t>(std::llround(tone.seconds * tone.sample_rate));
  // A zero frequency gives the silence the tone asks for.
  std::vector<float> samples = silence(lead, tone.channels);
  auto sine = sine_wave(frames, tone.channels, tone.frequency, tone.sample_rate,
                        static_cast<float>(tone.amplitude));
  samples.insert(samples.end(), sine.begin(), sine.end());
  write_wav(file, {.sample_rate = tone.sample_rate, .channels = tone.channels, .sample = WavSample::i16},
            samples);
}

float peak(std::span<const float> samples) {
  float best = 0.0f;
  for (float s : samples) best = std::max(best, std::fabs(s));
  return best;
}

double tone_power(std::span<const float> interleaved, std::size_t channels, std::uint32_t sample_rate,
                  double frequency) {
  if (channels == 0 || sample_rate == 0) return 0.0;
  double re = 0.0, im = 0.0;
  const std::size_t frames = interleaved.size() / channels;
  for (std::size_t i = 0; i < frames; ++i) {
    const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sample_rate;
    re += interleaved[i * channels] * std::cos(phase);
    im += interleaved[i * channels] * std::sin(phase);
  }
  // Guards the division below. A sine of amplitude a sums to about a * frames / 2, hence the
  // factor 2: 0.5 over 4800 frames sums to 1200 and comes back as 0.5.
  if (frames == 0) return 0.0;
  // Amplitude of the component at that frequency.
  return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(frames);
}

double tone_after_onset(std::span<const float> stereo, std::uint32_t sample_rate, double frequency) {
  std::size_t first = 0;
  while (first < stereo.size() && !(std::fabs(stereo[first]) > 0.05f)) ++first;
  const std::size_t window = sample_rate / 10 * 2;
  // first / 2 turns a sample index into a frame, so begin stays on the first channel even when the
  // second crossed the threshold: at 48000 Hz, first = 9601 gives frame 4800 and begin = 19200.
  const std::size_t begin = (first / 2 + sample_rate / 10) * 2;
  if (first == stereo.size() || stereo.size() < begin + 10 * window) return 0.0;
  double best = 0.0;
  for (std::size_t w = 0; w < 10; ++w) {
    best = std::max(best, tone_power(stereo.subspan(begin + w * window, window), 2, sample_rate, frequency));
  }
  return best;
}

}  // namespace keltro::test
