#pragma once
// Putting a fixture's board into a board session, and reading it back.

#include <optional>
#include <string>
#include <utility>

#include "core/board/board_session.h"
#include "core/board/board_store.h"
#include "core/board/session_locks.h"
#include "core/platform/result.h"

namespace keltro::test {

// Replaces the session's board as a whole-board commit that writes no file.
inline core::Status put_board(core::BoardSession& session, core::Board board) {
  auto commit = core::replace_board_locked(
      session, std::move(board), [](const core::Board&) -> core::Result<std::optional<std::string>> {
        return std::nullopt;
      });
  if (!commit) return core::fail(std::move(commit.error()));
  return core::ok();
}

// A full copy of the board; the lock's text when the board lock is poisoned.
inline core::Result<core::Board> board_copy(core::BoardSession& session) {
  auto snapshot = session.board_snapshot();
  if (!snapshot) return core::fail(std::move(snapshot.error()));
  return core::Board((*snapshot)->board());
}

// The ids of the cards on air; empty when the playing-set lock is poisoned.
inline core::PlayingSet cards_on_air(core::BoardSession& session) {
  auto playing = core::SessionLocks::playing(session).lock();
  return playing ? **playing : core::PlayingSet{};
}

}  // namespace keltro::test
