/*
 * Checks the functions that work on a plain Board in memory, with no session or locks around them:
 * placing and moving cards, editing lists, changing their number, repairing, arming, and running
 * edits as board_op values. The tests mostly build a small board, call a function that changes it
 * in place, and read back the fields. Where a call must be refused, the whole board is compared
 * with an untouched one, so a partial change would show as well. The sample cards are stored in a
 * different order from their positions, which separates code that follows storage order from code
 * that sorts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <set>

#include "core/board/board.h"
#include "core/board/board_op.h"

namespace keltro::core {
namespace {

// Leaves color and collapsed absent, which is the state that the reset and switch-off edits are
// expected to return to.
Column column(std::string id, std::string name = "") {
  return Column{.id = std::move(id), .name = std::move(name), .color = {}, .collapsed = {}};
}

Card card(std::string id, std::string list, double position) {
  Card c;
  // The id has to be filled in first, because the label and the file path are built from the
  // member after the parameter has been moved away.
  c.id = std::move(id);
  c.label = c.id;
  c.column = std::move(list);
  c.filePath = "/audio/" + c.id + ".wav";
  c.position = position;
  return c;
}

// Lists A and B; A holds a1 (1000), a2 (2000), a3 (2500) stored out of order.
Board sample_board() {
  // The gaps between positions are uneven, 1000 and then 500, so a midpoint and a fixed step give
  // different numbers. List E stays empty for the cases that need a list without cards.
  Board board;
  board.columns = {column("A", "Jingles"), column("B", "Beds"), column("E", "Empty")};
  board.cards = {card("a2", "A", 2000.0), card("a1", "A", 1000.0), card("b1", "B", 1000.0),
                 card("a3", "A", 2500.0)};
  return board;
}

// Gives the ids in the order the list shows them, sorted by position, and not as they are stored.
std::vector<std::string> ids_in(const Board& board, const std::string& list) {
  std::vector<std::string> ids;
  for (const Card* c : cards_in_column(board, list)) ids.push_back(c->id);
  return ids;
}

TEST(BoardPositions, NewCardPlacedByItsNeighbours) {
  // The rule behind the expected numbers: an empty list starts at 1000, the end is the last
  // position plus 1000 (2500 gives 3500), the front is the first minus 1000 (1000 gives 0), and
  // between two cards it is their midpoint (1000 and 2000 give 1500). A before card that is not in
  // the target list counts as none, so the new card goes to the end.
  struct Case {
    const char* what;
    std::string list;
    std::optional<std::string> before;
    double expected;
  };
  const Case cases[] = {
      {"empty list", "E", std::nullopt, 1000.0},
      {"empty list, before named", "E", "a1", 1000.0},
      {"end of list", "A", std::nullopt, 3500.0},
      {"before the first card", "A", "a1", 0.0},
      {"between two cards", "A", "a2", 1500.0},
      {"before card of another list", "A", "b1", 3500.0},
      {"before unknown card", "A", "zz", 3500.0},
  };
  for (const auto& c : cases) {
    Board board = sample_board();
    Card fresh = card("new", c.list, -77.0);  // the carried position is ignored
    ASSERT_TRUE(add_card_to_column(board, fresh, c.before)) << c.what;
    // A new card is appended to storage wherever it lands in the list; its place is carried by the
    // position alone.
    EXPECT_EQ(board.cards.back().id, "new") << c.what;
    EXPECT_EQ(board.cards.back().position, c.expected) << c.what;
  }
}

TEST(BoardPositions, InsertIntoMissingListDiscardsTheCard) {
  Board board = sample_board();
  // A false return must mean that nothing was stored. Otherwise the board would hold a card whose
  // list does not exist.
  EXPECT_FALSE(add_card_to_column(board, card("new", "nope", 0.0), std::nullopt));
  EXPECT_EQ(board, sample_board());
}

TEST(BoardPositions, MidpointOfHugePositionsStaysFinite) {
  const double big = std::numeric_limits<double>::max();
  Board board;
  board.columns = {column("A")};
  // Adding these two positions first and halving afterwards would overflow to infinity, so the
  // midpoint has to be worked out without forming their sum.
  board.cards = {card("x", "A", big * 0.9), card("y", "A", big)};
  ASSERT_TRUE(add_card_to_column(board, card("m", "A", 0.0), std::string("y")));
  const double position = board.cards.back().position;
  EXPECT_TRUE(std::isfinite(position));
  EXPECT_GT(position, big * 0.9);
  EXPECT_LT(position, big);
  // The end of such a list and the front of a very negative one stay finite too.
  EXPECT_TRUE(std::isfinite(card_position_for(board, "A", std::nullopt, std::nullopt)));
  // At this size neighbouring doubles lie much further apart than 1000, so -big minus 1000 rounds
  // back to -big, which is still finite.
  board.cards = {card("z", "A", -big)};
  EXPECT_TRUE(std::isfinite(card_position_for(board, "A", std::string("z"), std::nullopt)));
}

TEST(BoardPositions, RepeatedMidpointsTieAndKeepStorageOrder) {
  Board board;
  board.columns = {column("A")};
  // next is the double right after 1000, so no value fits between them and the midpoint has to
  // round to one of the two. Repeated inserts at the same spot end up in this state.
  const double next = std::nextafter(1000.0, 2000.0);
  board.cards = {card("low", "A", 1000.0), card("high", "A", next)};
  ASSERT_TRUE(add_card_to_column(board, card("mid", "A", 0.0), std::string("high")));
  const double position = board.cards.back().position;
  EXPECT_TRUE(position == 1000.0 || position == next);
  // Ties sort by storage order: the newer card follows the older one.
  auto order = ids_in(board, "A");
  // Picks the card that mid ties with. Tied with low, the order is low, mid, high; tied with high,
  // it is low, high, mid. In both cases mid comes right after its older twin, so at + 1 stays
  // inside the list.
  auto older = position == 1000.0 ? "low" : "high";
  auto at = std::find(order.begin(), order.end(), older);
  ASSERT_NE(at, order.end());
  EXPECT_EQ(*(at + 1), "mid");
}

TEST(BoardPositions, MoveComputesWithoutTheMovingCard) {
  {
    Board board = sample_board();
    // a1 moved before a2, which already follows it: midpoint of a2 and nothing
    // before it once a1 is left out -> a2 is first, so 2000 - 1000.
    ASSERT_TRUE(move_card(board, "a1", "A", std::string("a2")));
    // The result equals a1's old position by way of the calculation, not because the move was
    // skipped.
    EXPECT_EQ(find_card(board, "a1")->position, 1000.0);
    // a3 moved before a2: midpoint of a2 and a1.
    ASSERT_TRUE(move_card(board, "a3", "A", std::string("a2")));
    // a1 is at 1000 and a2 at 2000, so a3 lands on 1500 and now sorts between them.
    EXPECT_EQ(find_card(board, "a3")->position, 1500.0);
    EXPECT_EQ(ids_in(board, "A"), (std::vector<std::string>{"a1", "a3", "a2"}));
  }
  {
    Board board = sample_board();
    // a2 before a3, the card that already follows it: midpoint of a3 and a1.
    ASSERT_TRUE(move_card(board, "a2", "A", std::string("a3")));
    // (1000 + 2500) / 2 is 1750. Had a2 counted as its own neighbour, the result would be 2250,
    // and repeating the same move would keep shifting the card.
    EXPECT_EQ(find_card(board, "a2")->position, 1750.0);
  }
  {
    Board board = sample_board();
    // Before itself: to the end of the target list.
    ASSERT_TRUE(move_card(board, "a1", "B", std::string("a1")));
    EXPECT_EQ(find_card(board, "a1")->column, "B");
    // b1 holds 1000 in list B, so the end of that list is 2000.
    EXPECT_EQ(find_card(board, "a1")->position, 2000.0);
    EXPECT_EQ(board.cards[1].id, "a1");  // storage order unchanged
  }
  Board board = sample_board();
  // Both a missing target list and an unknown card are refused before the card is touched, so it
  // cannot lose its old list.
  EXPECT_FALSE(move_card(board, "a1", "nope", std::nullopt));
  EXPECT_FALSE(move_card(board, "nope", "A", std::nullopt));
  EXPECT_EQ(board, sample_board());
}

TEST(BoardEdits, CardAndListFieldsFoundOrNot) {
  Board board = sample_board();
  // These fields have three states: true, false and absent. A file can carry an explicit false,
  // while switching off through the edit functions stores absent.
  board.columns[0].collapsed = false;  // as read from a file
  board.cards[0].autoNext = false;

  EXPECT_TRUE(set_card_text(board, "a1", "Title", ""));
  EXPECT_EQ(find_card(board, "a1")->label, "Title");
  EXPECT_EQ(find_card(board, "a1")->artist, "");
  EXPECT_TRUE(set_card_auto_next(board, "a2", true));
  EXPECT_EQ(find_card(board, "a2")->autoNext, true);
  EXPECT_TRUE(set_card_auto_next(board, "a2", false));
  // Turning auto-next off clears the field and does not store false, although this card started
  // out with a false.
  EXPECT_EQ(find_card(board, "a2")->autoNext, std::nullopt);

  EXPECT_EQ(board.columns[0].collapsed, false);  // a false from a file stays
  EXPECT_TRUE(set_column_collapsed(board, "A", true));
  EXPECT_EQ(board.columns[0].collapsed, true);
  EXPECT_TRUE(set_column_collapsed(board, "A", false));
  EXPECT_EQ(board.columns[0].collapsed, std::nullopt);

  // The colour text is stored as given, with no check of its form.
  EXPECT_TRUE(set_column_color(board, "B", "not a colour"));
  EXPECT_EQ(board.columns[1].color, "not a colour");
  EXPECT_TRUE(set_column_color(board, "B", std::nullopt));
  EXPECT_EQ(board.columns[1].color, std::nullopt);
  board.columns[0].color = "#ff0000";
  board.columns[1].color = "#00ff00";
  reset_column_colors(board);
  EXPECT_EQ(board.columns[0].color, std::nullopt);
  EXPECT_EQ(board.columns[1].color, std::nullopt);

  EXPECT_TRUE(remove_card(board, "b1"));
  EXPECT_EQ(find_card(board, "b1"), nullptr);
  EXPECT_EQ(board.cards.size(), 3u);

  // Taken after the successful edits, so the comparison below covers just the refused calls.
  const Board before = board;
  EXPECT_FALSE(set_card_text(board, "zz", "x", "y"));
  EXPECT_FALSE(set_card_auto_next(board, "zz", true));
  EXPECT_FALSE(set_column_collapsed(board, "zz", true));
  EXPECT_FALSE(set_column_color(board, "zz", "#000000"));
  EXPECT_FALSE(rename_column(board, "zz", "x"));
  EXPECT_FALSE(remove_card(board, "zz"));
  EXPECT_EQ(board, before);
}

TEST(BoardEdits, DuplicateIdsActOnTheFirst) {
  Board board;
  // Nothing on this board keeps ids unique. Edits by id act on the first match in storage order
  // and leave the later ones as they are.
  board.columns = {column("A", "one"), column("A", "two")};
  board.cards = {card("c", "A", 1.0), card("c", "A", 2.0)};
  EXPECT_TRUE(rename_column(board, "A", "renamed"));
  EXPECT_EQ(board.columns[0].name, "renamed");
  EXPECT_EQ(board.columns[1].name, "two");
  EXPECT_TRUE(remove_card(board, "c"));
  ASSERT_EQ(board.cards.size(), 1u);
  // The survivor is the second card, told apart by its position because the ids are equal.
  EXPECT_EQ(board.cards[0].position, 2.0);
}

TEST(BoardColumns, RenameAndDefaultNames) {
  struct Case {
    std::string name, stored;
  };
  const Case cases[] = {
      {"   ", "Beds"},            // blank: the default name of list 2
      {"", "Beds"},
      {"\u3000\u00a0\t", "Beds"},  // Unicode White_Space only
      {"  News  ", "  News  "},    // stored untrimmed
      {"Idents", "Idents"},
  };
  for (const auto& c : cases) {
    Board board = sample_board();
    // B is the second list, and default names go by place, so a blank name turns into Beds.
    // Trimming decides just whether the name is blank; a name with any other text keeps its outer
    // spaces.
    ASSERT_TRUE(rename_column(board, "B", c.name));
    EXPECT_EQ(board.columns[1].name, c.stored) << '"' << c.name << '"';
  }

  Board board;
  // Twelve lists go past the eight named defaults. From the ninth on, the name is "List" and the
  // place counted from 1.
  for (int i = 0; i < 12; ++i) board.columns.push_back(column(std::to_string(i), "x"));
  reset_column_names(board);
  const char* expected[] = {"Jingles",  "Beds",   "Liners",   "Idents", "Sweepers & Bumpers",
                            "Stingers", "Promos", "DJ Drops", "List 9", "List 10",
                            "List 11",  "List 12"};
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(board.columns[i].name, expected[i]);
}

TEST(BoardColumns, SetColumnCountClampsAndGrows) {
  struct Case {
    std::uint64_t count;
    std::size_t lists;
  };
  // The count is clamped to the range 1 to 16: 0 becomes 1, and 40 or the largest 64-bit value
  // becomes 16. Clamping before narrowing or subtracting is what keeps the extreme value from
  // wrapping.
  const Case cases[] = {{0, 1}, {1, 1}, {5, 5}, {16, 16}, {40, 16},
                        {std::numeric_limits<std::uint64_t>::max(), 16}};
  for (const auto& c : cases) {
    Board board;
    board.columns = {column("A", "Mine"), column("B", "Yours")};
    set_column_count(board, c.count);
    EXPECT_EQ(board.columns.size(), c.lists) << c.count;
    // The first list is the one that every count keeps, so it can be checked for all the cases,
    // including those that shrink to one list.
    EXPECT_EQ(board.columns[0].name, "Mine");
  }

  Board board;
  board.columns = {column("A", "Mine"), column("B", "Yours")};
  // The return value is the number of cards moved, so growing gives 0. New lists take their
  // default name by place: the third becomes Liners even though Jingles and Beds are not in use.
  EXPECT_EQ(set_column_count(board, 10), 0u);
  const char* names[] = {"Mine",   "Yours",    "Liners",   "Idents", "Sweepers & Bumpers",
                         "Stingers", "Promos", "DJ Drops", "List 9", "List 10"};
  std::set<std::string> ids;
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(board.columns[i].name, names[i]);
    ids.insert(board.columns[i].id);
  }
  EXPECT_EQ(ids.size(), 10u);
  const Board same = board;
  // Asking for the current count changes nothing, so the ids of the lists stay the same.
  EXPECT_EQ(set_column_count(board, 10), 0u);
  EXPECT_EQ(board, same);
}

TEST(BoardColumns, ShrinkingMovesCardsToTheLastKeptList) {
  struct Case {
    const char* what;
    std::vector<double> receiving;  // positions of list 3's own cards
    // Moved cards follow the highest position in the receiving list, which counts as at least 0.
    // That is why -5000 and -1 lead to 1000 and not 999. A not-a-number has to be skipped, or it
    // would spread to the position of every moved card.
    double first_moved;
  };
  const Case cases[] = {
      {"after the highest card", {1000.0, 2000.0}, 3000.0},
      {"empty receiving list", {}, 1000.0},
      {"only negative positions", {-5000.0, -1.0}, 1000.0},
      {"not-a-number passed over", {std::nan(""), 500.0}, 1500.0},
  };
  for (const auto& c : cases) {
    Board board;
    for (int n = 1; n <= 8; ++n) board.columns.push_back(default_column(n));
    // Turns a list number counted from 1 into the id at that place. It looks at the live board, so
    // numbers above 3 are valid just before the shrink.
    auto list = [&](int n) { return board.columns[n - 1].id; };
    for (std::size_t i = 0; i < c.receiving.size(); ++i) {
      board.cards.push_back(card("own" + std::to_string(i), list(3), c.receiving[i]));
    }
    // Storage order decides, not the old lists or positions.
    board.cards.push_back(card("m1", list(8), 10.0));
    board.cards.push_back(card("keep", list(1), 10.0));
    board.cards.push_back(card("m2", list(4), -3.0));
    board.cards.push_back(card("m3", list(8), 5.0));
    const std::string receiving = list(3);

    // m1, m2 and m3 come from lists 8, 4 and 8, all beyond the third, which makes three moved
    // cards. keep sits in list 1 and is not counted.
    EXPECT_EQ(set_column_count(board, 3), 3u) << c.what;
    ASSERT_EQ(board.columns.size(), 3u);
    EXPECT_EQ(find_card(board, "keep")->column, list(1));
    const char* moved[] = {"m1", "m2", "m3"};
    for (int i = 0; i < 3; ++i) {
      const Card* m = find_card(board, moved[i]);
      EXPECT_EQ(m->column, receiving) << c.what;
      // In the first case m1, m2 and m3 get 3000, 4000 and 5000. Their old positions 10, -3 and 5
      // would have sorted them as m2, m3, m1.
      EXPECT_EQ(m->position, c.first_moved + 1000.0 * i) << c.what;
    }
  }
}

TEST(BoardRepair, DropsWhatNamesNothing) {
  {
    Board board;
    // A list with an empty id is dropped. With none left, the board gets the eight default lists,
    // so it does not end up without any.
    board.columns = {column(""), column("")};
    board.cards = {card("c", "", 1.0)};
    // The count is 0 here although the card is gone from the board, so the return value alone does
    // not show that the cards were cleared.
    EXPECT_EQ(repair_board(board), 0u);
    ASSERT_EQ(board.columns.size(), 8u);
    EXPECT_EQ(board.columns[0].name, "Jingles");
    EXPECT_EQ(board.columns[7].name, "DJ Drops");
    EXPECT_TRUE(board.cards.empty());
  }
  {
    Board board;
    // Only a truly empty id is dropped. A single space is a valid id, so that list stays and so
    // does card 3, which names it.
    board.columns = {column(""), column(" "), column("A", "")};
    board.cards = {card("1", "A", 1.0), card("2", "gone", 1.0), card("3", " ", 1.0),
                   card("4", "", 1.0), card("5", "A", 2.0)};
    // Cards 2 and 4 go, because one names an unknown list and the other the dropped list with the
    // empty id.
    EXPECT_EQ(repair_board(board), 2u);
    ASSERT_EQ(board.columns.size(), 2u);
    EXPECT_EQ(board.columns[0].id, " ");
    EXPECT_EQ(board.columns[1].name, "");  // empty names stay
    std::vector<std::string> kept;
    for (const auto& c : board.cards) kept.push_back(c.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"1", "3", "5"}));
  }
  Board twenty;
  for (int i = 0; i < 20; ++i) twenty.columns.push_back(column("L" + std::to_string(i)));
  EXPECT_EQ(repair_board(twenty), 0u);
  // Repair does not apply the limit of 16 that set_column_count uses, so a board with more lists
  // keeps them and their cards.
  EXPECT_EQ(twenty.columns.size(), 20u);
}

TEST(BoardSelection, ArmedCardPerList) {
  Board board = sample_board();
  StoredChoices choices;
  EXPECT_EQ(selection_for_board(choices, board),
            (Selection{{"A", "a1"}, {"B", "b1"}}));  // first by position; E has none

  // a3 is the last card of its list, so an answer of a3 can come just from the stored choice and
  // not from the default.
  set_selection(choices, "A", "a3");
  EXPECT_EQ(armed_card_of_column(choices, board, "A"), "a3");
  EXPECT_EQ(armed_card_of_column(choices, board, "E"), std::nullopt);

  // The stored choice left the list (moved) or the board (removed): the list's
  // first card, and the stored choice itself is kept.
  ASSERT_TRUE(move_card(board, "a3", "B", std::nullopt));
  EXPECT_EQ(selection_for_board(choices, board).at("A"), "a1");
  set_selection(choices, "B", "b1");
  ASSERT_TRUE(remove_card(board, "b1"));
  // Two steps lead here: a3 moved to the end of B, then b1 was removed, which leaves a3 as B's
  // first card. B's stored choice b1 no longer names a card on the board.
  EXPECT_EQ(selection_for_board(choices, board).at("B"), "a3");
  // The selection is worked out from the choices and the board at the time of the call. Outdated
  // choices are passed over but not erased.
  EXPECT_EQ(choices.at("A"), "a3");
  EXPECT_EQ(choices.at("B"), "b1");
}

TEST(BoardSelection, ArmingRefusedWhileAnotherCardOfTheListIsOnAir) {
  struct Case {
    const char* what;
    std::string list, card;
    std::set<std::string> on_air;
    bool armed;
  };
  const Case cases[] = {
      {"nothing on air", "A", "a2", {}, true},
      {"another card of the list on air", "A", "a2", {"a1"}, false},
      {"the card itself on air", "A", "a2", {"a2"}, true},
      {"a card of another list on air", "A", "a2", {"b1"}, true},
      {"card not in that list", "B", "a2", {}, false},
      {"unknown card", "A", "zz", {}, false},
  };
  for (const auto& c : cases) {
    Board board = sample_board();
    StoredChoices choices{{"A", "a1"}};
    // The set compares std::string keys, so the string_view has to be turned into a string for the
    // lookup.
    auto on_air = [&](std::string_view id) { return c.on_air.contains(std::string(id)); };
    EXPECT_EQ(arm_card(choices, board, c.list, c.card, on_air), c.armed) << c.what;
    // The stored choice starts as a1. A refused arming must leave it there, and an accepted one
    // must replace it with the requested card.
    EXPECT_EQ(choices.at("A"), c.armed ? c.card : "a1") << c.what;
  }
}

TEST(BoardSelection, NextAutoCard) {
  Board board = sample_board();
  find_card(board, "a1")->autoNext = true;
  find_card(board, "a3")->autoNext = true;
  find_card(board, "a2")->autoNext = false;
  StoredChoices choices{{"A", "a1"}};

  // The argument is the card that has just played. The next one is found by position, so a1 leads
  // to a2 even though a2 is stored before it.
  EXPECT_EQ(next_auto_card(choices, board, "a1"), "a2");
  // The call also arms the card it returns. The calls below return nothing and must leave this
  // choice alone, which the final comparison checks.
  EXPECT_EQ(choices.at("A"), "a2");
  EXPECT_EQ(next_auto_card(choices, board, "a3"), std::nullopt);  // last: no wrap
  EXPECT_EQ(next_auto_card(choices, board, "a2"), std::nullopt);  // autoNext false
  EXPECT_EQ(next_auto_card(choices, board, "b1"), std::nullopt);  // autoNext absent
  EXPECT_EQ(next_auto_card(choices, board, "zz"), std::nullopt);
  EXPECT_EQ(choices, (StoredChoices{{"A", "a2"}}));
}

TEST(BoardQueries, CardAtRow) {
  Board board = sample_board();
  struct Case {
    std::uint64_t list, row;
    const char* id;
  };
  // List and row both count from 1, and rows follow position, so row 1 of the first list is a1.
  // List 3 exists but is empty, and list 4 does not exist. Zero needs its own check, because
  // subtracting 1 from an unsigned 0 wraps to a huge index.
  const Case cases[] = {{1, 1, "a1"}, {1, 3, "a3"}, {2, 1, "b1"}, {0, 1, nullptr},
                        {1, 0, nullptr}, {1, 4, nullptr}, {3, 1, nullptr}, {4, 1, nullptr}};
  for (const auto& c : cases) {
    const Card* found = card_at(board, c.list, c.row);
    if (c.id == nullptr) {
      EXPECT_EQ(found, nullptr) << c.list << "/" << c.row;
    } else {
      ASSERT_NE(found, nullptr) << c.list << "/" << c.row;
      EXPECT_EQ(found->id, c.id);
    }
  }
}

TEST(BoardIds, FreshVersion4Uuids) {
  // A version 4 UUID has the digit 4 at the start of its third group and 8, 9, a or b at the start
  // of the fourth.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (const Column& c : default_columns(1, 8)) {
    EXPECT_TRUE(std::regex_match(c.id, form)) << c.id;
    seen.insert(c.id);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(BoardOps, OutcomeOfEachEdit) {
  using namespace board_op;
  {
    Board board = sample_board();
    // The empty id asks for a new one. It comes back in the outcome as 36 characters, 32 hex
    // digits and 4 hyphens, and must match the id of the stored card.
    Card fresh = card("", "B", 0.0);
    auto outcome = apply_board_op_to(board, InsertCard{fresh, std::nullopt});
    EXPECT_TRUE(outcome.took_effect);
    ASSERT_TRUE(outcome.inserted_id);
    EXPECT_EQ(outcome.inserted_id->size(), 36u);
    EXPECT_EQ(board.cards.back().id, *outcome.inserted_id);
    EXPECT_EQ(board.cards.back().position, 2000.0);
  }
  {
    Board board = sample_board();
    auto outcome = apply_board_op_to(board, InsertCard{card("x", "nope", 0.0), std::nullopt});
    EXPECT_FALSE(outcome.took_effect);
    EXPECT_FALSE(outcome.inserted_id);
    EXPECT_EQ(board, sample_board());
  }
  {
    Board board = sample_board();
    // The board already has three lists. Setting the same count still reports that it took effect,
    // with no cards moved.
    auto same = apply_board_op_to(board, SetColumnCount{3});
    EXPECT_TRUE(same.took_effect);
    EXPECT_EQ(same.moved, 0u);
    auto shrink = apply_board_op_to(board, SetColumnCount{1});
    // Lists B and E go away, and b1 is the one card they held.
    EXPECT_EQ(shrink.moved, 1u);
  }
  struct Case {
    BoardOp op;
    bool took_effect;
  };
  // took_effect says whether the target was found, not whether a value changed. Clearing the
  // colour of B and expanding E both give true, although those fields were absent already.
  const Case cases[] = {
      {RenameColumn{"A", "A"}, true},          {RenameColumn{"zz", "x"}, false},
      {ResetColumnNames{}, true},              {SetColumnColor{"B", std::nullopt}, true},
      {SetColumnColor{"zz", "#000000"}, false}, {ResetColumnColors{}, true},
      {SetColumnCollapsed{"E", false}, true},   {SetColumnCollapsed{"zz", true}, false},
      {MoveCard{"a1", "B", std::nullopt}, true}, {MoveCard{"a1", "zz", std::nullopt}, false},
      {RemoveCard{"b1"}, true},                {RemoveCard{"zz"}, false},
      {UpdateCardTags{"a1", "L", "A"}, true},  {UpdateCardTags{"zz", "L", "A"}, false},
      {SetCardAutoNext{"a1", true}, true},     {SetCardAutoNext{"zz", true}, false},
  };
  for (const auto& c : cases) {
    Board board = sample_board();
    auto outcome = apply_board_op_to(board, c.op);
    // The pointer difference gives the index of the case, counted from 0, since the cases have no
    // names.
    EXPECT_EQ(outcome.took_effect, c.took_effect) << "case " << (&c - cases);
    // MoveCard is among these cases and still reports 0: moved counts the cards shifted by a
    // smaller list count, not a single card moved on request.
    EXPECT_EQ(outcome.moved, 0u);
    EXPECT_FALSE(outcome.inserted_id);
    if (!c.took_effect) {
      EXPECT_EQ(board, sample_board()) << "case " << (&c - cases);
    }
  }
}

}  // namespace
}  // namespace keltro::core
