#pragma once
// Putting a fixture's board into a board session.

#include <optional>
#include <string>
#include <utility>

#include "core/board/board_session.h"
#include "core/board/board_store.h"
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

}  // namespace keltro::test
