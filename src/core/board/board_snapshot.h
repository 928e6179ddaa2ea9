#pragma once
// One state of the board, shared read-only by whatever reports or reads it
// after a change: an edit's answer and its "board" event, the library saver,
// the Control API's library. Nobody copies the board to hand it on; what is
// derived from it (its lists in position order, its texts) is made once, by
// the first reader that needs it, and kept with it.
//
// The board session changes its current snapshot in place while nobody else
// holds it, and changes a copy otherwise, so a snapshot never changes under
// a holder (board_session.h).

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/board/board.h"

namespace keltro::core {

class BoardSnapshot {
 public:
  BoardSnapshot() = default;
  explicit BoardSnapshot(Board board) : board_(std::move(board)) {}
  BoardSnapshot(const BoardSnapshot&) = delete;
  BoardSnapshot& operator=(const BoardSnapshot&) = delete;

  const Board& board() const { return board_; }

  // Every list's cards in position order (cards_of_lists), made once.
  const ListCards& lists() const;

  // The text `write` makes of the board, written by the first caller and
  // kept; every writer of one form passes the same function.
  using TextWriter = std::string (*)(const Board&);
  std::shared_ptr<const std::string> text(TextWriter write) const;

 private:
  friend class BoardSession;

  // For the session, while it alone holds the snapshot: the board to change
  // in place. What was derived from it is dropped; the lists only when the
  // change may move, add or remove cards.
  Board& edit(bool keeps_lists);

  Board board_;
  mutable std::mutex memo_mutex_;
  mutable std::shared_ptr<const ListCards> lists_;
  mutable std::vector<std::pair<TextWriter, std::shared_ptr<const std::string>>> texts_;
};

using BoardSnapshotPtr = std::shared_ptr<const BoardSnapshot>;

inline BoardSnapshotPtr make_board_snapshot(Board board) {
  return std::make_shared<const BoardSnapshot>(std::move(board));
}

}  // namespace keltro::core
