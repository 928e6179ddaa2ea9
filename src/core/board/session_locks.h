#pragma once
// The board session's locks and flags, for the store's own files only: the
// whole-board commits (board_store.cpp), the library saver and the store's
// own tests. Everybody else goes through BoardSession's operations.
//
// Take the locks only in the session's order: library write lock, board
// lock, selection lock, playing-set lock.

#include <atomic>
#include <utility>

#include "core/board/board_session.h"

namespace keltro::core {

class SessionLocks {
 public:
  static PoisonableMutex<>& library_write(BoardSession& session) { return session.library_write_; }
  // The current snapshot of the board (see BoardSession::editable).
  static PoisonableMutex<std::shared_ptr<BoardSnapshot>>& board(BoardSession& session) { return session.board_; }
  static PoisonableMutex<StoredChoices>& selection(BoardSession& session) { return session.selection_; }
  static PoisonableMutex<PlayingSet>& playing(BoardSession& session) { return session.playing_; }
  static std::atomic<bool>& library_unreadable(BoardSession& session) { return session.library_unreadable_; }
  // Moves the board revision; with the board lock held, after a change.
  static void note_change(BoardSession& session) { session.note_change(); }
  // With the board lock held: from now on the edits that take effect are
  // kept (and a load noted), until take_edits_during_write() hands them over
  // and stops keeping; take_kept_edits() hands over those kept so far and
  // keeps on.
  using KeptEdits = BoardSession::KeptEdits;
  static void keep_edits_during_write(BoardSession& session) { session.edits_during_write_ = KeptEdits{}; }
  static KeptEdits take_kept_edits(BoardSession& session) {
    if (!session.edits_during_write_) return {};
    return std::exchange(*session.edits_during_write_, KeptEdits{});
  }
  static KeptEdits take_edits_during_write(BoardSession& session) {
    KeptEdits kept = std::move(session.edits_during_write_).value_or(KeptEdits{});
    session.edits_during_write_.reset();
    return kept;
  }
};

}  // namespace keltro::core
