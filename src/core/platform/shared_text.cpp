#include "core/platform/shared_text.h"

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
  return flat() == other.flat();
}

}  // namespace keltro::core
