/*
 * Describes and performs single board edits held in a variant. edit_reach tells which card an edit
 * would touch and apply_board_op_to carries it out; the first must run on the board before the
 * edit, because it answers with a storage index that an insert or removal would shift. Both visit
 * the variant with one lambda per alternative, so a new kind of edit does not compile until both
 * handle it.
 */
#include "core/board/board_op.h"

#include <fmt/format.h>

#include "core/platform/unicode.h"

namespace keltro::core {

namespace {

// Joins several lambdas into one callable; overload resolution then picks the lambda by the type
// of the variant's alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

EditReach edit_reach(const Board& board, const BoardOp& op) {
  using namespace board_op;
  using Cards = EditReach::Cards;
  // The edits of a card reach the first card with its id, as they find it.
  auto card = [&](std::string_view id, Cards reach, bool places_kept) {
    const Card* found = find_card(board, id);
    if (found == nullptr) return EditReach{Cards::none, 0, true};  // no such card: nothing changes
    // The distance from the start of the vector is the card's storage index, 2 for the third card.
    // Unlike the pointer, it still fits a copy of the board.
    return EditReach{reach, static_cast<std::size_t>(found - board.cards.data()), places_kept};
  };
  const EditReach lists_only{Cards::none, 0, true};
  // A new list count can move the cards of several lists, so its reach is any card. An insert
  // names cards.size(), the slot that the append will fill.
  return std::visit(
      Overloaded{
          [&](const SetColumnCount&) { return EditReach{Cards::any, 0, false}; },
          [&](const RenameColumn&) { return lists_only; },
          [&](const ResetColumnNames&) { return lists_only; },
          [&](const SetColumnColor&) { return lists_only; },
          [&](const ResetColumnColors&) { return lists_only; },
          [&](const SetColumnCollapsed&) { return lists_only; },
          [&](const InsertCard&) { return EditReach{Cards::added, board.cards.size(), false}; },
          [&](const MoveCard& e) { return card(e.id, Cards::one, false); },
          [&](const RemoveCard& e) { return card(e.id, Cards::removed, false); },
          [&](const UpdateCardTags& e) { return card(e.id, Cards::one, true); },
          [&](const SetCardAutoNext& e) { return card(e.id, Cards::one, true); },
      },
      op);
}

// The edit is taken by value, so the lambdas receive it as modifiable and can move its texts into
// the board.
BoardOpOutcome apply_board_op_to(Board& board, BoardOp op) {
  using namespace board_op;
  auto done = [](bool took_effect) {
    BoardOpOutcome outcome;
    outcome.took_effect = took_effect;
    return outcome; };
  return std::visit(
      Overloaded{
          [&](SetColumnCount& e) {
            BoardOpOutcome outcome = done(true);
            outcome.moved = set_column_count(board, e.count);
            return outcome;
          },
          [&](RenameColumn& e) { return done(rename_column(board, e.id, std::move(e.name))); },
          [&](ResetColumnNames&) {
            reset_column_names(board);
            return done(true);
          },
          [&](SetColumnColor& e) {
            // The colour is checked before the list is looked up, so a bad colour is refused even
            // when the list is missing. An absent colour skips the check and removes the present
            // one.
            if (e.color && !is_column_colour(*e.color)) {
              BoardOpOutcome outcome;
              outcome.refused = fmt::format("setColumnColor: \"{}\" is not a colour such as \"#0d47a1\"",
                                            to_valid_utf8(*e.color));
              return outcome;
            }
            return done(set_column_color(board, e.id, std::move(e.color)));
          },
          [&](ResetColumnColors&) {
            reset_column_colors(board);
            return done(true);
          },
          [&](SetColumnCollapsed& e) {
            return done(set_column_collapsed(board, e.id, e.collapsed));
          },
          [&](InsertCard& e) {
            // Only an id given by the caller is checked for a duplicate; an empty one is replaced
            // by a new UUID below.
            if (!e.card.id.empty() && find_card(board, e.card.id) != nullptr) {
              BoardOpOutcome outcome;
              outcome.refused =
                  fmt::format("insertCard: the id {} is already used by another card", to_valid_utf8(e.card.id));
              return outcome;
            }
            if (e.card.id.empty()) e.card.id = new_id();
            // Copied before the card is moved away, since the outcome reports the id afterwards.
            // If the list is missing, the card and its id are discarded and inserted_id stays
            // empty.
            std::string id = e.card.id;
            if (!add_card_to_column(board, std::move(e.card), e.before)) return done(false);
            BoardOpOutcome outcome = done(true);
            outcome.inserted_id = std::move(id);
            return outcome;
          },
          [&](MoveCard& e) { return done(move_card(board, e.id, e.column, e.before)); },
          [&](RemoveCard& e) { return done(remove_card(board, e.id)); },
          [&](UpdateCardTags& e) {
            return done(set_card_text(board, e.id, std::move(e.label), std::move(e.artist)));
          },
          [&](SetCardAutoNext& e) { return done(set_card_auto_next(board, e.id, e.on)); },
      },
      op);
}

}  // namespace keltro::core
