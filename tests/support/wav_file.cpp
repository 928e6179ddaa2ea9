#include "support/wav_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace keltro::test {
namespace {

void put_u16(std::vector<char>& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::vector<char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_tag(std::vector<char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

void write_tone_wav(const std::filesystem::path& file, const Tone& tone) {
  const auto lead = static_cast<std::size_t>(std::llround(tone.lead_silence * tone.sample_rate));
  const auto frames = lead + static_cast<std::size_t>(std::llround(tone.seconds * tone.sample_rate));
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(frames * tone.channels * 2);
  std::vector<char> out;
  out.reserve(44 + data_bytes);
  put_tag(out, "RIFF");
  put_u32(out, 36 + data_bytes);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, tone.channels);
  put_u32(out, tone.sample_rate);
  put_u32(out, tone.sample_rate * tone.channels * 2);
  put_u16(out, static_cast<std::uint16_t>(tone.channels * 2));
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, data_bytes);
  for (std::size_t i = 0; i < frames; ++i) {
    double value = 0.0;
    if (i >= lead && tone.frequency > 0) {
      const double t = static_cast<double>(i - lead) / tone.sample_rate;
      value = tone.amplitude * std::sin(2.0 * std::numbers::pi * tone.frequency * t);
    }
    const auto sample = static_cast<std::int16_t>(std::clamp(std::lround(value * 32767.0), -32768L, 32767L));
    for (std::uint16_t c = 0; c < tone.channels; ++c) put_u16(out, static_cast<std::uint16_t>(sample));
  }
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!stream) throw std::runtime_error("cannot write " + file.string());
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
  if (frames == 0) return 0.0;
  // Amplitude of the component at that frequency.
  return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(frames);
}

}  // namespace keltro::test
