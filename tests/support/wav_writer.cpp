/*
 * Turns float samples into a WAV file and generates the sine and silent buffers to feed it.
 * write_wav assembles the format chunk, then the whole file in memory, and writes it in one go;
 * the put helpers append bytes in little-endian order whatever the host's. Separately,
 * ffmpeg_convert builds an argument list for run_program, which starts the child, waits for it and
 * reduces the outcome to a bool.
 */
#include "support/wav_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace keltro::test {
namespace {

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint16_t bytes_per_sample(WavSample s) {
  switch (s) {
    case WavSample::u8: return 1;
    case WavSample::i16: return 2;
    case WavSample::i24: return 3;
    case WavSample::i32: return 4;
    case WavSample::f32: return 4;
  }
  return 2;
}

// Integer formats use the clamped v, scaled symmetrically, so -1.0 becomes -32767 in i16 and not
// -32768. The f32 case copies the bits of x itself, so values beyond 1 survive there.
void put_sample(std::string& out, WavSample s, float x) {
  const double v = std::clamp(static_cast<double>(x), -1.0, 1.0);
  switch (s) {
    case WavSample::u8:
      // Eight-bit WAV samples are unsigned with silence at 128: -1.0 gives 1, 0.0 gives 128 and
      // 1.0 gives 255.
      out.push_back(static_cast<char>(static_cast<std::uint8_t>(std::lround(v * 127.0 + 128.0))));
      break;
    case WavSample::i16:
      put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0))));
      break;
    case WavSample::i24: {
      const auto i = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 8388607.0)));
      for (int k = 0; k < 3; ++k) out.push_back(static_cast<char>((i >> (8 * k)) & 0xff));
      break;
    }
    case WavSample::i32:
      // The product needs double: in float, 2147483647 rounds up to 2147483648, which no longer
      // fits the 32-bit integer.
      put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(v * 2147483647.0))));
      break;
    case WavSample::f32: {
      std::uint32_t bits;
      std::memcpy(&bits, &x, 4);
      put32(out, bits);
      break;
    }
  }
}

}  // namespace

void write_wav(const std::filesystem::path& file, const WavFormat& format,
               std::span<const float> interleaved) {
  const std::uint16_t bps = bytes_per_sample(format.sample);
  const bool is_float = format.sample == WavSample::f32;
  const bool extensible = format.channels > 2 || bps >= 3;
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(interleaved.size() * bps);
  const std::uint16_t block_align = static_cast<std::uint16_t>(format.channels * bps);

  std::string fmt;
  put16(fmt, extensible ? 0xFFFE : (is_float ? 3 : 1));
  put16(fmt, format.channels);
  put32(fmt, format.sample_rate);
  put32(fmt, format.sample_rate * block_align);
  put16(fmt, block_align);
  put16(fmt, static_cast<std::uint16_t>(bps * 8));
  if (extensible) {
    // Size of the extension that follows: 2 bytes of valid bits, 4 of speaker mask and 16 of
    // subformat, the last written as 4 bytes plus the 12 of tail.
    put16(fmt, 22);
    put16(fmt, static_cast<std::uint16_t>(bps * 8));
    put32(fmt, 0);  // no speaker mask
    // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT
    put32(fmt, is_float ? 3 : 1);
    const unsigned char tail[] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.append(reinterpret_cast<const char*>(tail), sizeof tail);
  }

  std::string out = "RIFF";
  // Counts everything after this field: "WAVE", two chunk headers of 8 bytes, both bodies and the
  // pad byte. With a 16-byte fmt and 4 data bytes that is 40, in a file of 48.
  put32(out, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data_bytes + (data_bytes & 1)));
  out += "WAVEfmt ";
  put32(out, static_cast<std::uint32_t>(fmt.size()));
  out += fmt;
  out += "data";
  put32(out, data_bytes);
  out.reserve(out.size() + data_bytes + 1);
  for (float x : interleaved) put_sample(out, format.sample, x);
  // RIFF chunks start on even offsets, so an odd body gets a pad byte, which the data size leaves
  // out but the RIFF size includes.
  if (data_bytes & 1) out.push_back('\0');

  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(out.data(), static_cast<std::streamsize>(out.size()));
  // A failed open also ends here, since it leaves the stream in a failed state and the write does
  // nothing.
  if (!stream) throw std::runtime_error("cannot write " + file.string());
}

std::vector<float> sine_wave(std::size_t frames, std::uint16_t channels, double freq,
                             std::uint32_t rate, float amplitude) {
  std::vector<float> s(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    // The phase comes from the frame index rather than a running sum, so rounding errors do not
    // build up over long tones.
    const float v = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    for (std::uint16_t c = 0; c < channels; ++c) s[i * channels + c] = v;
  }
  return s;
}

std::vector<float> silence(std::size_t frames, std::uint16_t channels) {
  return std::vector<float>(frames * channels, 0.0f);
}

bool run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the spawn call. argv must hold at
  // least the program name, as args[0] is what gets looked up.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  // A signal can interrupt the wait, so EINTR retries; giving up there would leave the child
  // unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ffmpeg_convert(const std::filesystem::path& input, const std::filesystem::path& output,
                    const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                "-i", input.string()};
  // ffmpeg applies options to the file named after them, so args placed between input and output
  // affect the output.
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(output.string());
  return run_program(argv);
}

}  // namespace keltro::test
