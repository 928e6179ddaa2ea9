#pragma once
// A player's audio at the output rate, kept as a list of blocks that are
// filled before they are handed over. Appending a block moves one vector into
// an index reserved when the cart starts, so whoever appends under the engine
// lock never copies samples or touches fresh memory there. The audio only
// grows; nothing is trimmed while the player lives.

#include <cstddef>
#include <span>
#include <vector>

namespace keltro::audio {

class SampleBlocks {
 public:
  SampleBlocks() = default;
  // One block holding `samples` (interleaved left/right).
  SampleBlocks(std::vector<float> samples);  // NOLINT: a buffer is its samples

  // Room in the index for `count` blocks in all.
  void reserve_blocks(std::size_t count);
  std::size_t block_capacity() const { return blocks_.capacity(); }

  // Adds a block at the end; a half frame at its end is dropped, an empty
  // block adds nothing. Moves no sample while the index has room.
  void append(std::vector<float> block);

  // Samples in all (twice the frames).
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t block_count() const { return blocks_.size(); }

  // The samples from `position` to the end of the block holding it (empty
  // at or past the end). `hint` is the block the last call found, and is
  // updated, so that reading on from where playback stands costs no search.
  std::span<const float> run_at(std::size_t position, std::size_t& hint) const;

  // Every sample in one vector (tests, diagnostics).
  std::vector<float> to_vector() const;

  // Bytes held by the samples and the index.
  std::size_t bytes() const;

 private:
  struct Block {
    std::vector<float> samples;
    std::size_t start = 0;  // index of its first sample in the whole audio
  };
  std::vector<Block> blocks_;
  std::size_t size_ = 0;
};

}  // namespace keltro::audio
