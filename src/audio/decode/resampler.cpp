/*
 * Converts interleaved stereo floats between sample rates through a libsoxr converter, or copies
 * them when the rates match. create sets the converter up, process feeds it one piece after
 * another, and flush drains what it still holds; both run the same loop in convert. The frame
 * totals kept across calls let flush pad or trim the last piece to the expected length, so it has
 * to follow the last process call.
 */
#include "audio/decode/resampler.h"

#include <algorithm>

#include <soxr.h>

namespace keltro::audio {
namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr std::size_t kMinOutputRoom = 1024;  // frames

// Rounds up, so a partly covered last output frame still counts: 1000 frames from 44100 to 48000
// Hz give (48000000 + 44099) / 44100 = 1089. The product of a 64-bit and a 32-bit value can need
// 96 bits, hence the wide type. create rejects a rate of 0, so the division is defined.
std::uint64_t expected_frames(std::uint64_t in, std::uint32_t from, std::uint32_t to) {
  const Wide num = static_cast<Wide>(in) * to;
  return static_cast<std::uint64_t>((num + from - 1) / from);
}

}  // namespace

void Resampler::ConverterDeleter::operator()(soxr* converter) const { soxr_delete(converter); }

Resampler::Resampler(std::unique_ptr<soxr, ConverterDeleter> converter, std::uint32_t from,
                     std::uint32_t to)
    : converter_(std::move(converter)), from_(from), to_(to) {}

core::Result<Resampler> Resampler::create(std::uint32_t from, std::uint32_t to) {
  if (from == 0 || to == 0) return core::fail("cannot convert {} Hz to {} Hz", from, to);
  // The null converter is what is_pass_through tests, so process and flush return before they
  // would reach convert.
  if (from == to) return Resampler(nullptr, from, to);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t converter = soxr_create(from, to, 2, &error, &io, &quality, &runtime);
  if (error != nullptr || converter == nullptr) {
    if (converter != nullptr) soxr_delete(converter);
    return core::fail("cannot convert {} Hz to {} Hz: {}", from, to,
                      error != nullptr ? error : "converter not created");
  }
  return Resampler(std::unique_ptr<soxr, ConverterDeleter>(converter), from, to);
}

core::Status Resampler::convert(const float* in, std::size_t frames, std::vector<float>& out) {
  // The converter works in steps of at most half a second each way: given a
  // whole head at once it grows internal buffers of several MB, whose first
  // touch costs more than the conversion and which it keeps for its life.
  const std::size_t step_in = std::max<std::size_t>(from_ / 2, kMinOutputRoom);
  const std::size_t step_out = std::max<std::size_t>(to_ / 2, kMinOutputRoom);
  std::size_t written = out.size() / 2;
  for (;;) {
    // The size of the vector runs ahead of written, and the gap is the space to fill. Keeping at
    // least 1024 frames free means room is never 0, so made < room below can tell that the
    // converter is drained.
    if (out.size() / 2 - written < kMinOutputRoom) {
      out.resize(std::max(out.size() * 2, (written + kMinOutputRoom) * 2));
    }
    const std::size_t room = std::min(out.size() / 2 - written, step_out);
    const std::size_t offered = std::min(frames, step_in);
    std::size_t used = 0;
    std::size_t made = 0;
    // A null input tells soxr that the input has ended; there is then no consumed count to ask
    // for.
    soxr_error_t error = soxr_process(converter_.get(), in, offered, in != nullptr ? &used : nullptr,
                                      out.data() + written * 2, room, &made);
    if (error != nullptr) {
      out.resize(written * 2);
      return core::fail("resampler: {}", error);
    }
    written += made;
    // With no progress on either side, the next pass would repeat this one and the loop would not
    // end.
    if (in != nullptr && offered > 0 && used == 0 && made == 0) {
      out.resize(written * 2);
      return core::fail("resampler: converter accepted no input");
    }
    if (in != nullptr) {
      in += used * 2;
      frames -= used;
    }
    // Done once the input is taken and the converter had no more to give.
    if ((in == nullptr || frames == 0) && made < room) break;
  }
  out.resize(written * 2);
  return core::ok();
}

core::Result<std::vector<float>> Resampler::process(std::span<const float> samples) {
  const std::size_t frames = samples.size() / 2;
  total_in_ += frames;
  if (is_pass_through()) return std::vector<float>(samples.begin(), samples.begin() + frames * 2);

  std::vector<float> out;
  out.reserve((expected_frames(frames, from_, to_) + kMinOutputRoom) * 2);
  if (auto done = convert(samples.data(), frames, out); !done) return core::fail(done.error());
  total_out_ += out.size() / 2;
  return out;
}

core::Result<std::vector<float>> Resampler::flush() {
  if (is_pass_through()) return std::vector<float>{};
  const std::uint64_t expected = expected_frames(total_in_, from_, to_);

  std::vector<float> out;
  if (auto done = convert(nullptr, 0, out); !done) return core::fail(done.error());
  std::uint64_t total = total_out_ + out.size() / 2;
  if (total < expected) {
    out.resize(out.size() + (expected - total) * 2, 0.0f);
  } else if (total > expected) {
    // The cut can only come from the frames of this call, as earlier ones are already with the
    // caller. With 1089 expected, 900 delivered and 200 drained, 11 frames go and 189 are
    // returned.
    const std::uint64_t excess = std::min<std::uint64_t>(total - expected, out.size() / 2);
    out.resize(out.size() - excess * 2);
  }
  total_out_ = expected;
  return out;
}

core::Result<std::vector<float>> resample_all(std::span<const float> samples, std::uint32_t from,
                                              std::uint32_t to) {
  auto resampler = Resampler::create(from, to);
  if (!resampler) return core::fail(resampler.error());
  auto out = resampler->process(samples);
  if (!out) return out;
  auto tail = resampler->flush();
  if (!tail) return tail;
  out->insert(out->end(), tail->begin(), tail->end());
  return out;
}

}  // namespace keltro::audio
