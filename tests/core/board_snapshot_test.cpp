// What a snapshot derives from its board (its texts, its lists in position
// order, the selection) is kept across edits and written again only for the
// cards an edit reached: after any run of edits of every kind, held
// snapshots and free ones, it must be what a fresh look at the board gives.

#include <gtest/gtest.h>

#include <random>

#include "core/board/board_json.h"
#include "core/board/board_op.h"
#include "core/board/board_session.h"
#include "core/board/board_snapshot.h"
#include "core/board/board_text.h"
#include "core/board/save_requests.h"
#include "core/board/session_locks.h"
#include "core/platform/json_writer.h"
#include "support/board_cards.h"
#include "support/board_session.h"
#include "support/board_value.h"

namespace keltro::core {
namespace {

// A form with the lists first, as the page's: id, list and label of each card.
void test_card(JsonWriter& out, const Card& card) {
  out.begin_object().key("id").string(card.id).key("column").string(card.column).key("label").string(card.label);
  if (card.autoNext) out.key("autoNext").boolean(*card.autoNext);
  out.key("position").number(card.position).end_object();
}
void test_column(JsonWriter& out, const Column& column) {
  out.begin_object().key("id").string(column.id).key("name").string(column.name).end_object();
}
const RecordTextForm kListsFirst{&test_column, &test_card, false};

// The same text written by hand.
std::string lists_first_text(const Board& board) {
  JsonWriter out;
  out.begin_object().key("columns").begin_array();
  for (const Column& column : board.columns) test_column(out, column);
  out.end_array().key("cards").begin_array();
  for (const Card& card : board.cards) test_card(out, card);
  out.end_array().end_object();
  return out.take();
}

std::vector<std::vector<std::string>> list_ids(const Board& board, const ListCards& lists) {
  std::vector<std::vector<std::string>> ids;
  for (std::size_t i = 0; i < board.columns.size(); ++i) {
    auto& list = ids.emplace_back();
    for (const Card* card : lists.at(i)) list.push_back(card->id);
  }
  return ids;
}

TEST(BoardSnapshot, WhatIsKeptAcrossEditsIsWhatAFreshLookGives) {
  auto session = session_new(save_request_channel().first);
  Board board;
  for (const char* id : {"a", "b", "c"}) board.columns.push_back(Column{id, id, {}, {}});
  // Enough cards for several runs of the texts, so that edits reach some
  // runs and leave others.
  for (int i = 0; i < 400; ++i) {
    board.cards.push_back(test::present_card("card" + std::to_string(i), board.columns[i % 3].id, 1000.0 * (i / 3)));
  }
  ASSERT_TRUE(test::put_board(*session, board));

  std::mt19937 random(11);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto sink = make_board_event_sink([](BoardEvent) {});
  std::vector<BoardSnapshotPtr> held;
  int next_card = 1000;
  for (int round = 0; round < 600; ++round) {
    const Board now = *keltro::test::board_copy(*session);
    const auto& cards = now.cards;
    const std::string list = now.columns[pick(now.columns.size())].id;
    const std::string card = cards.empty() ? "none" : cards[pick(cards.size())].id;
    BoardOp op;
    switch (pick(12)) {
      case 0: op = board_op::RenameColumn{list, "n" + std::to_string(round)}; break;
      case 1: op = board_op::SetColumnColor{list, "#102030"}; break;
      case 2: op = board_op::SetColumnCollapsed{list, round % 2 == 0}; break;
      case 3: op = board_op::UpdateCardTags{card, "t" + std::to_string(round), "x"}; break;
      case 4: op = board_op::SetCardAutoNext{card, round % 2 == 0}; break;
      case 5:
      case 6: op = board_op::MoveCard{card, list, cards.empty() ? std::nullopt : std::optional(cards[pick(cards.size())].id)}; break;
      case 7: op = board_op::RemoveCard{card}; break;
      case 8:
      case 9: op = board_op::InsertCard{test::present_card("card" + std::to_string(next_card++), list, 0), std::nullopt}; break;
      case 10: op = board_op::SetColumnCount{2 + pick(3)}; break;
      default: {
        // Arming changes the stored choices only; the edit after it finds nothing.
        if (!cards.empty()) (void)session->arm_selection(cards[pick(cards.size())].column, card, true, sink);
        op = board_op::RemoveCard{"no such card"};
      }
    }
    const auto applied = session->apply_board_op(std::move(op), sink);
    ASSERT_TRUE(applied) << applied.error();
    // Some snapshots are kept a while (the next edits then change copies);
    // texts are asked for only now and then, so that edits pile up.
    if (pick(4) == 0) held.push_back(applied->snapshot);
    if (held.size() > 3) held.erase(held.begin());
    const BoardSnapshot& snapshot = *applied->snapshot;
    const Board& edited = snapshot.board();
    if (pick(3) == 0) {
      EXPECT_EQ(snapshot.text(kListsFirst).flat(), lists_first_text(edited)) << round;
      EXPECT_EQ(library_compact_text(snapshot).flat(), json_text(*board_to_value(edited))) << round;
    }
    EXPECT_EQ(list_ids(edited, snapshot.lists()), list_ids(edited, cards_of_lists(edited))) << round;
    StoredChoices choices;
    if (auto stored = SessionLocks::selection(*session).lock()) choices = **stored;
    EXPECT_EQ(applied->selection, selection_for_board(choices, edited)) << round;
  }
  // The held ones still show the board as they were made: their texts too.
  for (const auto& snapshot : held) {
    EXPECT_EQ(snapshot->text(kListsFirst).flat(), lists_first_text(snapshot->board()));
  }
}

// An edit of one card on a big board writes one run of cards again and
// shares every other piece of the text with the board before it, whether
// the edit changed the snapshot in place or a copy of a held one.
TEST(BoardSnapshot, AnEditOfOneCardSharesTheOtherRunsOfTheText) {
  auto session = session_new(save_request_channel().first);
  Board board;
  board.columns.push_back(Column{"a", "a", {}, {}});
  for (int i = 0; i < 1000; ++i) board.cards.push_back(test::present_card("card" + std::to_string(i), "a", 1000.0 * i));
  ASSERT_TRUE(test::put_board(*session, board));
  const auto sink = make_board_event_sink([](BoardEvent) {});
  for (bool held : {false, true}) {
    auto before = session->apply_board_op(board_op::UpdateCardTags{"card1", "x", "y"}, sink);
    ASSERT_TRUE(before);
    const std::vector<SharedText::Piece> old_pieces = before->snapshot->text(kListsFirst).pieces();
    if (!held) before->snapshot.reset();
    auto after = session->apply_board_op(board_op::UpdateCardTags{"card500", "renamed", "y"}, sink);
    ASSERT_TRUE(after);
    const SharedText text = after->snapshot->text(kListsFirst);
    EXPECT_EQ(text.flat(), lists_first_text(after->snapshot->board()));
    ASSERT_EQ(text.pieces().size(), old_pieces.size());
    std::size_t written = 0;
    // The first and last pieces hold the lists and are always written.
    for (std::size_t i = 1; i + 1 < old_pieces.size(); ++i) written += text.pieces()[i] != old_pieces[i];
    EXPECT_EQ(written, 1u) << "held: " << held;
  }
}

}  // namespace
}  // namespace keltro::core
