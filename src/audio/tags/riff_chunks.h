#pragma once
// Chunk walks over RIFF (little-endian sizes) and IFF/AIFF (big-endian
// sizes) files: chunks follow each other from byte 12, each an id of four
// bytes, a 32-bit size and the data padded to an even length.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace keltro::audio {

enum class ChunkSizeOrder { LittleEndian, BigEndian };

// Where a chunk's data lies: its offset and its size, cut to what the file
// holds.
struct ChunkSpan {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The first chunk whose id is one of `ids` in the open file of `length`
// bytes, searched from byte 12. Nothing when a read fails or the walk ends
// (also when the arithmetic would overflow).
std::optional<ChunkSpan> find_chunk(int fd, std::uint64_t length, std::initializer_list<std::string_view> ids,
                                    ChunkSizeOrder order);

}  // namespace keltro::audio
