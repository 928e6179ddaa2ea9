/*
 * Walks the chunk headers of an open file, reading eight bytes at each step and skipping the data,
 * until an id matches or no whole header is left.
 */
#include "audio/tags/riff_chunks.h"

#include <algorithm>
#include <limits>

#include "audio/tags/positioned_io.h"
#include "core/settings/file_io.h"

namespace keltro::audio {

std::optional<ChunkSpan> find_chunk(int fd, std::uint64_t length, std::initializer_list<std::string_view> ids,
                                    ChunkSizeOrder order) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t offset = 12;
  // The first test keeps offset + 8 from wrapping around in the second.
  while (offset <= max - 8 && offset + 8 <= length) {
    auto header = read_at(fd, offset, 8);
    if (!header || header->size() != 8) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(header->data());
    std::uint64_t size = order == ChunkSizeOrder::LittleEndian
                             ? (std::uint64_t{b[4]} | std::uint64_t{b[5]} << 8 | std::uint64_t{b[6]} << 16 |
                                std::uint64_t{b[7]} << 24)
                             : (std::uint64_t{b[7]} | std::uint64_t{b[6]} << 8 | std::uint64_t{b[5]} << 16 |
                                std::uint64_t{b[4]} << 24);
    std::string_view id(header->data(), 4);
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
      // A chunk at 100 that claims 500 bytes in a file of 300 gives offset 108 and size 192.
      return ChunkSpan{offset + 8, std::min(size, length - offset - 8)};
    }
    // An odd size is followed by a pad byte: 5 bytes of data in a chunk at 12 put the next header
    // at 26.
    std::uint64_t step = size + (size & 1);
    if (offset + 8 > max - step) return std::nullopt;
    offset += 8 + step;
  }
  return std::nullopt;
}

}  // namespace keltro::audio
