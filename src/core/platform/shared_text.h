#pragma once
// A big text (a whole board's) held as a row of shared, read-only pieces,
// so that it can be handed on, kept and written piece by piece without
// being copied. A new version of the text shares the pieces that did not
// change with the one before.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace keltro::core {

class SharedText {
 public:
  using Piece = std::shared_ptr<const std::string>;

  SharedText() = default;
  explicit SharedText(Piece whole);
  explicit SharedText(std::vector<Piece> pieces);

  // False for no text at all (not even an empty one).
  explicit operator bool() const { return !pieces_.empty(); }
  const std::vector<Piece>& pieces() const { return pieces_; }
  std::size_t size() const { return size_; }

  void append_to(std::string& out) const;
  // The text in one piece (a copy).
  std::string flat() const;

  // The same text, whether or not in the same pieces.
  bool operator==(const SharedText& other) const;

 private:
  std::vector<Piece> pieces_;
  std::size_t size_ = 0;
};

}  // namespace keltro::core
