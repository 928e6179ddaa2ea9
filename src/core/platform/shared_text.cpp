#include "core/platform/shared_text.h"

#include <algorithm>
#include <string_view>

namespace keltro::core {

SharedText::SharedText(Piece whole) {
  if (!whole) return;
  size_ = whole->size();
  pieces_.push_back(std::move(whole));
}

SharedText::SharedText(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {
  for (const Piece& piece : pieces_) size_ += piece->size();
}

void SharedText::append_to(std::string& out) const {
  out.reserve(out.size() + size_);
  for (const Piece& piece : pieces_) out.append(*piece);
}

std::string SharedText::flat() const {
  std::string out;
  append_to(out);
  return out;
}

bool SharedText::operator==(const SharedText& other) const {
  if (size_ != other.size_) return false;
  if (pieces_ == other.pieces_) return true;
  // Compared where the pieces lie, never joined; a piece both share at the
  // same place is equal without a look.
  std::size_t i = 0, j = 0, at_i = 0, at_j = 0;
  while (i < pieces_.size() && j < other.pieces_.size()) {
    const std::string& a = *pieces_[i];
    const std::string& b = *other.pieces_[j];
    if (&a == &b && at_i == 0 && at_j == 0) {
      ++i;
      ++j;
      continue;
    }
    const std::size_t n = std::min(a.size() - at_i, b.size() - at_j);
    if (std::string_view(a).substr(at_i, n) != std::string_view(b).substr(at_j, n)) return false;
    at_i += n;
    at_j += n;
    if (at_i == a.size()) ++i, at_i = 0;
    if (at_j == b.size()) ++j, at_j = 0;
  }
  return true;  // the sizes are equal: both ran out together
}

}  // namespace keltro::core
