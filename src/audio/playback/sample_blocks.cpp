/*
 * Stores audio as consecutive blocks, each knowing its starting index, and hands out contiguous
 * runs for reading.
 */
#include "audio/playback/sample_blocks.h"

#include <utility>

namespace keltro::audio {

SampleBlocks::SampleBlocks(std::vector<float> samples) { append(std::move(samples)); }

void SampleBlocks::reserve_blocks(std::size_t count) { blocks_.reserve(count); }

void SampleBlocks::append(std::vector<float> block) {
  // Keeps every block at an even length, so a left/right pair never straddles two blocks.
  if (block.size() % 2 != 0) block.pop_back();
  if (block.empty()) return;
  const std::size_t length = block.size();
  blocks_.push_back(Block{std::move(block), size_});
  size_ += length;
}

std::span<const float> SampleBlocks::run_at(std::size_t position, std::size_t& hint) const {
  if (position >= size_) return {};
  // A hint past the list or beyond the position restarts the search at the first block. With
  // blocks of 100 and 60 samples, position 120 steps to block 1 and returns its last 40 samples.
  if (hint >= blocks_.size() || blocks_[hint].start > position) hint = 0;
  while (position >= blocks_[hint].start + blocks_[hint].samples.size()) ++hint;
  const Block& block = blocks_[hint];
  return std::span<const float>(block.samples).subspan(position - block.start);
}

std::vector<float> SampleBlocks::to_vector() const {
  std::vector<float> all;
  all.reserve(size_);
  for (const Block& block : blocks_) all.insert(all.end(), block.samples.begin(), block.samples.end());
  return all;
}

std::size_t SampleBlocks::bytes() const {
  std::size_t total = blocks_.capacity() * sizeof(Block);
  for (const Block& block : blocks_) total += block.samples.capacity() * sizeof(float);
  return total;
}

}  // namespace keltro::audio
