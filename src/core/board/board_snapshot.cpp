#include "core/board/board_snapshot.h"

namespace keltro::core {

const ListCards& BoardSnapshot::lists() const {
  std::lock_guard lock(memo_mutex_);
  if (!lists_) lists_ = std::make_shared<const ListCards>(cards_of_lists(board_));
  return *lists_;
}

std::shared_ptr<const std::string> BoardSnapshot::text(TextWriter write) const {
  {
    std::lock_guard lock(memo_mutex_);
    for (const auto& [writer, text] : texts_) {
      if (writer == write) return text;
    }
  }
  // Written with no lock held: two first readers at once both write it, and
  // the first one kept serves every later reader.
  auto text = std::make_shared<const std::string>(write(board_));
  std::lock_guard lock(memo_mutex_);
  for (const auto& [writer, kept] : texts_) {
    if (writer == write) return kept;
  }
  texts_.emplace_back(write, text);
  return text;
}

Board& BoardSnapshot::edit(bool keeps_lists) {
  std::lock_guard lock(memo_mutex_);
  if (!keeps_lists) lists_.reset();
  texts_.clear();
  return board_;
}

}  // namespace keltro::core
