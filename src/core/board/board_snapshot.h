#pragma once
// One state of the board, shared read-only by whatever reports or reads it
// after a change: an edit's answer and its "board" event, the library saver,
// the Control API's library. Nobody copies the board to hand it on; what is
// derived from it (its lists in position order, its texts) is made once, by
// the first reader that needs it, and kept with it.
//
// The board session changes its current snapshot in place while nobody else
// holds it, and changes a copy otherwise, so a snapshot never changes under
// a holder (board_session.h). Either way it tells the snapshot what the edit
// reached, and the texts are written again only for the cards it reached:
// an edit of the largest board rewrites one card's text, not 10,000.
//
// Locks: the lists' and the texts' own, each a leaf held only while memory is
// read or swapped (never while a text is written).

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/board/board.h"
#include "core/platform/json_writer.h"

namespace keltro::core {

// A compact text form of the board made of its records: an object with the
// members "columns" and "cards", arrays of each list's and each card's
// object in board order, the cards' member first when `cards_first`. Forms
// are static objects, told apart by their address.
struct RecordTextForm {
  void (*column)(JsonWriter& out, const Column& column);
  void (*card)(JsonWriter& out, const Card& card);
  bool cards_first = false;
};

// What an edit reached, for what was derived from the board before it.
struct EditReach {
  enum class Cards {
    none,     // no card changed
    one,      // the card at `index` changed
    added,    // a card was added at the end
    removed,  // the card at `index` was removed
    any,      // any card may have changed, come or gone
  };
  Cards cards = Cards::any;
  std::size_t index = 0;
  bool places_kept = false;  // every card kept its list and position
};

class BoardSnapshot {
 public:
  BoardSnapshot() = default;
  explicit BoardSnapshot(Board board) : board_(std::move(board)) {}
  BoardSnapshot(const BoardSnapshot&) = delete;
  BoardSnapshot& operator=(const BoardSnapshot&) = delete;

  const Board& board() const { return board_; }

  // Every list's cards in position order (cards_of_lists), made once.
  const ListCards& lists() const;

  // The board's text in that form, written once. Two first readers at once
  // may both write it; either text is the same.
  std::shared_ptr<const std::string> text(const RecordTextForm& form) const;

 private:
  friend class BoardSession;

  // The text of a form as last written (maybe of the board before edits in
  // place), where each of its cards' objects lies, and for each card of the
  // board now the card of that text it can be copied from (-1: write it).
  struct FormText {
    const RecordTextForm* form = nullptr;
    std::shared_ptr<const std::string> text;
    std::vector<std::size_t> starts;
    std::vector<std::size_t> ends;
    std::vector<std::ptrdiff_t> source;
    bool current = false;
  };

  // For the session, with the board lock held: a new snapshot of a copy of
  // this board, which keeps this one's texts to write its own from.
  std::shared_ptr<BoardSnapshot> copy_for_edit() const;
  // For the session, while it alone holds the snapshot: the board to change
  // in place. It tells changed() what the change reached once it is done.
  Board& board_for_edit() { return board_; }
  void changed(const EditReach& reach);

  Board board_;
  mutable std::mutex lists_mutex_;
  mutable std::shared_ptr<const ListCards> lists_;
  mutable std::mutex texts_mutex_;
  mutable std::vector<FormText> texts_;
};

using BoardSnapshotPtr = std::shared_ptr<const BoardSnapshot>;

inline BoardSnapshotPtr make_board_snapshot(Board board) {
  return std::make_shared<const BoardSnapshot>(std::move(board));
}

}  // namespace keltro::core
