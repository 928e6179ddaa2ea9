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
// an edit of the largest board rewrites one run of 128 cards' text, and
// copies none of the rest.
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
#include "core/platform/shared_text.h"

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

  // The board's text in that form, written once, in pieces: the lists'
  // part, and the cards' objects in runs of neighbours (storage order).
  // After an edit only the runs of the cards it reached are written again;
  // the others are shared with the text of the board before it. Two first
  // readers at once may both write it; either text is the same.
  SharedText text(const RecordTextForm& form) const;

 private:
  friend class BoardSession;

  // How many cards' objects one run holds when runs are laid out afresh.
  static constexpr std::size_t kRunCards = 128;

  // A run of neighbouring cards' objects, comma-separated; no text while it
  // needs writing.
  struct CardRun {
    std::size_t count = 0;
    SharedText::Piece text;
  };
  // A form's text as last written (maybe of the board before edits in
  // place) and its runs, which cover the cards of the board now.
  struct FormText {
    const RecordTextForm* form = nullptr;
    std::vector<CardRun> runs;
    SharedText text;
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
