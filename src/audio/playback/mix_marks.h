#pragma once
// Where the mix stood at the first frame of each of its recent renders: the
// master gain's ramp and every player's place, kept for the audio the output
// layer has queued but not played yet. A rewind goes back to one of these
// frames and finds the mix there exactly as it was, so what is rendered again
// goes on from it without a step, a skip or a repeat. Fixed size: pushing
// never allocates, and the oldest mark makes room for the newest.

#include <array>
#include <cstddef>
#include <cstdint>

namespace keltro::audio {

// Marks each ring keeps: at the stream's render pieces of a few ms each,
// more history than any queue an output layer asks for.
inline constexpr std::size_t kMixMarks = 256;

template <class Mark>
class MarkRing {
 public:
  void push(const Mark& mark) {
    items_[(first_ + size_) % kMixMarks] = mark;
    if (size_ < kMixMarks) {
      ++size_;
    } else {
      first_ = (first_ + 1) % kMixMarks;
    }
  }
  // Drops every mark of frame `from` or later.
  void drop_from(std::uint64_t from) {
    while (size_ > 0 && at(size_ - 1).frame >= from) --size_;
  }
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  // Oldest first.
  const Mark& at(std::size_t i) const { return items_[(first_ + i) % kMixMarks]; }
  // The mark taken at `frame`; nullptr when there is none.
  const Mark* find(std::uint64_t frame) const {
    for (std::size_t i = size_; i > 0; --i) {
      const Mark& mark = at(i - 1);
      if (mark.frame == frame) return &mark;
      if (mark.frame < frame) break;
    }
    return nullptr;
  }

 private:
  std::array<Mark, kMixMarks> items_{};
  std::size_t first_ = 0;
  std::size_t size_ = 0;
};

// The master stage at the first frame of a render.
struct MasterMark {
  std::uint64_t frame = 0;
  float current = 1.0f;  // the gain the ramp stood at
};

// One player at the first frame of a render.
struct PlayerMark {
  std::uint64_t frame = 0;
  std::size_t position = 0;
  double fade_gain = 1.0;  // 1 while no fade runs
  std::uint32_t read_block = 0;
  bool finished = false;
};

}  // namespace keltro::audio
