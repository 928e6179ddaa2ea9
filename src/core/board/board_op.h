#pragma once
// One board edit as the front-end and the remote control send it, and its
// application to a board.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/board/board.h"
#include "core/board/board_snapshot.h"

namespace keltro::core {

namespace board_op {
struct SetColumnCount {
  std::uint64_t count = 0;
};
struct RenameColumn {
  std::string id;
  std::string name;
};
struct ResetColumnNames {};
struct SetColumnColor {
  std::string id;
  std::optional<std::string> color;  // none removes the colour
};
struct ResetColumnColors {};
struct SetColumnCollapsed {
  std::string id;
  bool collapsed = false;
};
struct InsertCard {
  Card card;  // an empty id asks for a fresh one
  std::optional<std::string> before;
};
struct MoveCard {
  std::string id;
  std::string column;
  std::optional<std::string> before;
};
struct RemoveCard {
  std::string id;
};
struct UpdateCardTags {
  std::string id;
  std::string label;
  std::string artist;
};
struct SetCardAutoNext {
  std::string id;
  bool on = false;
};
}  // namespace board_op

// The variants in the order of their "op" names: setColumnCount,
// renameColumn, resetColumnNames, setColumnColor, resetColumnColors,
// setColumnCollapsed, insertCard, moveCard, removeCard, updateCardTags,
// setCardAutoNext.
using BoardOp = std::variant<board_op::SetColumnCount, board_op::RenameColumn,
                             board_op::ResetColumnNames, board_op::SetColumnColor,
                             board_op::ResetColumnColors, board_op::SetColumnCollapsed,
                             board_op::InsertCard, board_op::MoveCard, board_op::RemoveCard,
                             board_op::UpdateCardTags, board_op::SetCardAutoNext>;

struct BoardOpOutcome {
  bool took_effect = false;                // the named list or card was found
  std::optional<std::string> inserted_id;  // insertCard only, when inserted
  std::size_t moved = 0;                   // setColumnCount only
  // The edit was refused and changed nothing: an insertCard whose id another
  // card already has, a setColumnColor whose text is not a colour. Stored,
  // either would make the library fail its own check on the next import.
  std::optional<std::string> refused;
};

// What the edit reaches on this board, should it take effect: which card it
// changes, adds or removes, and whether every card keeps its list and place.
EditReach edit_reach(const Board& board, const BoardOp& op);

// Applies the edit to the board. An edit takes effect when what it names
// exists, whether or not a value changes; one that does not leaves the board
// as it was.
BoardOpOutcome apply_board_op_to(Board& board, BoardOp op);

}  // namespace keltro::core
