#pragma once
// A small WAV writer for audio fixtures, and signal generators. Samples are
// interleaved floats in -1 .. 1 (clamped on writing to integer formats).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace keltro::test {

enum class WavSample { u8, i16, i24, i32, f32 };

struct WavFormat {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  WavSample sample = WavSample::i16;
};

// Writes a canonical RIFF/WAVE file (WAVE_FORMAT_EXTENSIBLE for more than two
// channels or 24/32-bit). Throws std::runtime_error when it cannot write.
void write_wav(const std::filesystem::path& file, const WavFormat& format,
               std::span<const float> interleaved);

// `frames` frames of a sine at `freq` Hz, the same on every channel.
std::vector<float> sine_wave(std::size_t frames, std::uint16_t channels, double freq,
                             std::uint32_t rate, float amplitude = 0.5f);

// `frames` frames of digital silence.
std::vector<float> silence(std::size_t frames, std::uint16_t channels);

// Runs a program (looked up in PATH) with its output discarded; true when it
// exited with status 0. No shell is involved.
bool run_program(const std::vector<std::string>& argv);

// Converts with Debian's ffmpeg: `ffmpeg -y -i input <args...> output`.
bool ffmpeg_convert(const std::filesystem::path& input, const std::filesystem::path& output,
                    const std::vector<std::string>& args = {});

}  // namespace keltro::test
