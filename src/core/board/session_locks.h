#pragma once
// The board session's locks and flags, for the store's own files only: the
// whole-board commits (board_store.cpp), the library saver and the store's
// own tests. Everybody else goes through BoardSession's operations.
//
// Take the locks only in the session's order: library write lock, board
// lock, selection lock, playing-set lock.

#include <atomic>

#include "core/board/board_session.h"

namespace keltro::core {

class SessionLocks {
 public:
  static PoisonableMutex<>& library_write(BoardSession& session) { return session.library_write_; }
  static PoisonableMutex<Board>& board(BoardSession& session) { return session.board_; }
  static PoisonableMutex<StoredChoices>& selection(BoardSession& session) { return session.selection_; }
  static PoisonableMutex<PlayingSet>& playing(BoardSession& session) { return session.playing_; }
  static std::atomic<bool>& library_unreadable(BoardSession& session) { return session.library_unreadable_; }
  // Moves the board revision; with the board lock held, after a change.
  static void note_change(BoardSession& session) { session.note_change(); }
};

}  // namespace keltro::core
