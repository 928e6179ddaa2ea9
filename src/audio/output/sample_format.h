#pragma once
// Sample formats an output device may offer, with their printed names and
// their rank in the configuration choice (lower is better).

#include <cstdint>
#include <string_view>

namespace keltro::audio {

enum class SampleFormat : std::uint8_t {
  I8, I16, I24, I32, I64,
  U8, U16, U24, U32, U64,
  F32, F64,
  DsdU8, DsdU16, DsdU32,
};

// "F32", "I16", "DsdU8", ...
std::string_view sample_format_name(SampleFormat format);

// F32 0, I16 1, I32 2, U16 3, U8 4, every other format 5.
int sample_format_rank(SampleFormat format);

// Bytes per sample of the formats a stream can be built with (0 for the DSD
// formats and others no stream carries).
std::size_t sample_format_bytes(SampleFormat format);

}  // namespace keltro::audio
