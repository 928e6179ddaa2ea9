#pragma once
// Stereo sample-rate conversion in pieces with an exact total length: after
// any number of process calls and one flush, a Resampler has delivered
// exactly ceil(input frames x to / from) frames, aligned with the input (the
// converter's delay never shows as leading silence).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/platform/result.h"

struct soxr;  // libsoxr's converter

namespace keltro::audio {

class Resampler {
 public:
  // A pass-through resampler when the rates are equal. Fails with
  // "cannot convert {} Hz to {} Hz" for a rate of 0.
  static core::Result<Resampler> create(std::uint32_t from, std::uint32_t to);

  // Converts interleaved stereo samples (an odd trailing sample is ignored).
  core::Result<std::vector<float>> process(std::span<const float> samples);
  // The rest of the conversion; called once, after the last process.
  core::Result<std::vector<float>> flush();

  bool is_pass_through() const { return converter_ == nullptr; }

 private:
  struct ConverterDeleter {
    void operator()(soxr* converter) const;
  };
  Resampler(std::unique_ptr<soxr, ConverterDeleter> converter, std::uint32_t from,
            std::uint32_t to);
  // Runs the converter over `frames` input frames (nullptr: end of input),
  // appending every output frame it gives to `out`.
  core::Status convert(const float* in, std::size_t frames, std::vector<float>& out);

  std::unique_ptr<soxr, ConverterDeleter> converter_;
  std::uint64_t total_out_ = 0;  // frames
  std::uint64_t total_in_ = 0;   // frames
  std::uint32_t from_;
  std::uint32_t to_;
};

// Converts a whole buffer: create, process and flush in one.
core::Result<std::vector<float>> resample_all(std::span<const float> samples, std::uint32_t from,
                                              std::uint32_t to);

}  // namespace keltro::audio
