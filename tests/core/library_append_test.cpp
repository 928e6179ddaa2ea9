/*
 * Checks how a library's lists and cards are appended to a board, how a board is exported, and how
 * a label is taken from a path. Lists are matched by name, without regard to case or outer spaces:
 * a match takes the cards in behind its own, any other list is added whole. The outcome carries a
 * new board with the counts, or an error when a limit would be passed. Small builders make the
 * boards, and placements() reduces a result to list, card and position in storage order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "core/board/board_json.h"
#include "core/settings/json_file.h"
#include "core/board/library_append.h"
#include "support/board_cards.h"
#include "support/board_value.h"

namespace keltro::core {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// An empty label leaves whatever present_card() set.
Card make_card(std::string id, std::string column, double position, std::string label = "") {
  Card card = test::present_card(std::move(id), std::move(column), position);
  if (!label.empty()) card.label = std::move(label);
  return card;
}

Board two_list_board() {
  Board board;
  board.columns = {{"j", "Jingles", "#ff0000", std::nullopt}, {"b", "Beds", std::nullopt, std::nullopt}};
  // The cards of list j are stored on both sides of b1, so its end has to be found by position and
  // not by neighbourhood. Its highest position, 2500, is what the merge tests count on from.
  board.cards = {make_card("j1", "j", 1000), make_card("b1", "b", 1000), make_card("j2", "j", 2500)};
  return board;
}

// Gives the lists the ids f0, f1 and so on, which match none on the board, so that only names can
// cause a merge.
CheckedLibrary checked_names(std::initializer_list<std::string> names) {
  CheckedLibrary library;
  int i = 0;
  for (const auto& name : names) library.columns.push_back({"f" + std::to_string(i++), name, std::nullopt, false});
  return library;
}

// (list id, card id, position) of every card in storage order.
std::vector<std::tuple<std::string, std::string, double>> placements(const Board& board) {
  std::vector<std::tuple<std::string, std::string, double>> out;
  for (const auto& card : board.cards) out.emplace_back(card.column, card.id, card.position);
  return out;
}

TEST(AppendLibrary, MergesByNameAfterTheListsOwnCardsAndAddsTheRest) {
  ResolvedLibrary library;
  library.columns = {{"x", " jingles ", "#00ff00", true}, {"y", "Promos", std::nullopt, std::nullopt}};
  library.cards = {make_card("n5", "x", 5), make_card("p1", "y", 7), make_card("n1", "x", 1)};
  auto outcome = append_library(two_list_board(), library);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->mergedColumns, 1u);
  EXPECT_EQ(outcome->newColumns, 1u);
  EXPECT_EQ(outcome->added, 3u);
  const Board& board = outcome->board;
  ASSERT_EQ(board.columns.size(), 3u);
  // The merged list keeps its own id, name and colour.
  EXPECT_EQ(board.columns[0], (Column{"j", "Jingles", "#ff0000", std::nullopt}));
  EXPECT_EQ(board.columns[2], library.columns[1]);
  using T = std::tuple<std::string, std::string, double>;
  // List x merges into j. Its cards are taken by position, not file order, and continue in steps
  // of 1000 from 2500: n1 gets 3500 and n5 gets 4500. The new list y keeps its id, and p1 keeps
  // its position 7.
  EXPECT_THAT(placements(board), ElementsAre(T{"j", "j1", 1000}, T{"b", "b1", 1000}, T{"j", "j2", 2500},
                                             T{"j", "n1", 3500}, T{"j", "n5", 4500}, T{"y", "p1", 7}));
  // The counts can be had beforehand from the names alone, and must agree with what the append
  // then reports.
  auto merges = count_list_merges(two_list_board(), checked_names({" jingles ", "Promos"}));
  EXPECT_EQ(merges, std::make_pair(std::size_t{1}, std::size_t{1}));
}

TEST(AppendLibrary, MergedCardsStartAtOneThousandBelowZero) {
  Board board = two_list_board();
  board.cards = {make_card("a", "j", -5), make_card("b", "j", -1)};
  ResolvedLibrary library;
  library.columns = {{"x", "BEDS", std::nullopt, std::nullopt}, {"y", "Jingles", std::nullopt, std::nullopt}};
  library.cards = {make_card("c", "x", 9), make_card("d", "y", 3), make_card("e", "y", 3)};
  auto outcome = append_library(board, library);
  ASSERT_TRUE(outcome);
  using T = std::tuple<std::string, std::string, double>;
  // The highest position in j is -1, yet d starts at 1000 and not at 999; c gets the same start in
  // the empty list b. The cards d and e share position 3 and keep their file order.
  EXPECT_THAT(placements(outcome->board), ElementsAre(T{"j", "a", -5}, T{"j", "b", -1}, T{"b", "c", 1000},
                                                      T{"j", "d", 1000}, T{"j", "e", 2000}));
  EXPECT_EQ(outcome->mergedColumns, 2u);
}

TEST(AppendLibrary, ListsOfOneNameInTheFileMergeIntoTheFirst) {
  ResolvedLibrary library;
  // The Greek pair differs in more than case: the second name ends in the final form of sigma, so
  // simple lowercasing of the first would not make them equal.
  library.columns = {{"p", "Promos", std::nullopt, std::nullopt}, {"q", "promos ", std::nullopt, std::nullopt},
                     {"s", "ΟΔΟΣ", std::nullopt, std::nullopt}, {"t", "οδος", std::nullopt, std::nullopt}};
  library.cards = {make_card("q1", "q", 1), make_card("p1", "p", 1500), make_card("p2", "p", 700)};
  auto outcome = append_library(two_list_board(), library);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->newColumns, 2u);
  EXPECT_EQ(outcome->mergedColumns, 2u);
  ASSERT_EQ(outcome->board.columns.size(), 4u);
  EXPECT_EQ(outcome->board.columns[3].name, "ΟΔΟΣ");
  using T = std::tuple<std::string, std::string, double>;
  auto placed = placements(outcome->board);
  // The first three entries are the board's own cards. List p is new, so its cards keep 700 and
  // 1500, and q1 from the second list of that name follows at 1500 + 1000.
  EXPECT_THAT(std::vector(placed.begin() + 3, placed.end()),
              ElementsAre(T{"p", "p2", 700}, T{"p", "p1", 1500}, T{"p", "q1", 2500}));
  auto merges = count_list_merges(two_list_board(), checked_names({"Promos", "promos ", "ΟΔΟΣ", "οδος"}));
  EXPECT_EQ(merges, std::make_pair(std::size_t{2}, std::size_t{2}));
}

TEST(AppendLibrary, TakenIdsAreReplacedByFreshOnes) {
  ResolvedLibrary library;
  // The id b belongs to Beds, but the name is new, so this must become a third list rather than a
  // merge.
  library.columns = {{"b", "Stingers", std::nullopt, std::nullopt}};
  library.cards = {make_card("j1", "b", 10), make_card("z", "b", 20)};
  auto outcome = append_library(two_list_board(), library);
  ASSERT_TRUE(outcome);
  const Board& board = outcome->board;
  ASSERT_EQ(board.columns.size(), 3u);
  const std::string list_id = board.columns[2].id;
  EXPECT_NE(list_id, "b");
  EXPECT_EQ(board.columns[1].id, "b");
  ASSERT_EQ(board.cards.size(), 5u);
  EXPECT_EQ(board.cards[0].id, "j1");  // the board's card keeps its id
  EXPECT_NE(board.cards[3].id, "j1");
  EXPECT_EQ(board.cards[3].label, "j1");
  EXPECT_EQ(board.cards[4].id, "z");
  // The cards have to follow their list to its new id; left at "b" they would turn up in Beds.
  for (std::size_t i = 3; i < 5; ++i) EXPECT_EQ(board.cards[i].column, list_id);
  std::set<std::string> ids;
  for (const auto& card : board.cards) ids.insert(card.id);
  EXPECT_EQ(ids.size(), board.cards.size());
}

TEST(AppendLibrary, LimitsLeaveTheBoardAsItWas) {
  Board full;
  for (int i = 0; i < 16; ++i) full.columns.push_back({"c" + std::to_string(i), "L" + std::to_string(i), {}, {}});
  const Board before = full;
  ResolvedLibrary one_more;
  one_more.columns = {{"n", "New", std::nullopt, std::nullopt}};
  auto lists = append_library(full, one_more);
  ASSERT_FALSE(lists);
  EXPECT_EQ(lists.error(), "appending would make 17 lists; a board holds at most 16");
  EXPECT_EQ(full, before);

  Board many = two_list_board();
  many.cards.clear();
  // 9990 cards and ten more make 10000, one over the limit. Dropping one below gives exactly 9999,
  // which is still allowed.
  for (int i = 0; i < 9990; ++i) many.cards.push_back(make_card("c" + std::to_string(i), "j", i));
  ResolvedLibrary ten;
  ten.columns = {{"x", "Beds", std::nullopt, std::nullopt}};
  for (int i = 0; i < 10; ++i) ten.cards.push_back(make_card("n" + std::to_string(i), "x", i));
  auto cards = append_library(many, ten);
  ASSERT_FALSE(cards);
  EXPECT_EQ(cards.error(), "appending would make 10000 carts; a library may hold at most 9999");
  ten.cards.pop_back();
  EXPECT_TRUE(append_library(many, ten));
}

TEST(ExportLibrary, TextIsTheLibraryFileFormAndNamesCarryTheUtcDate) {
  const Board board = two_list_board();
  auto text = export_library_json(board);
  ASSERT_TRUE(text) << text.error();
  // The export must equal the form used for the library file, so that an exported text can serve
  // as one.
  EXPECT_EQ(*text, *to_pretty_json(*board_to_value(board)));
  EXPECT_TRUE(text->starts_with("{\n  \"cards\": [\n    {\n      \"artist\": \"\",")) << *text;
  auto read = board_from_value(nlohmann::json::parse(*text));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->board, board);

  using namespace std::chrono;
  // One second before midnight shows that the date is cut, not rounded, and not moved by a local
  // time zone.
  EXPECT_EQ(export_file_name(sys_days{2024y / March / 5} + 23h + 59min + 59s), "keltro-library-2024-03-05.json");
  // A time before 1970 is held at the first day of the epoch.
  EXPECT_EQ(export_file_name(sys_days{1969y / December / 31}), "keltro-library-1970-01-01.json");
}

TEST(FileStemLabel, LastPieceWithoutItsExtension) {
  // Both kinds of slash separate, and only the last dot of the last piece counts: b.c.mp3 gives
  // b.c, and the dot in /a.b/c is ignored. A leading dot does not start an extension, and a path
  // that ends in a separator gives an empty label.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Audio\\b.c.mp3", "b.c"}, {"/x/.hidden", ".hidden"}, {"noext", "noext"},
      {"C:\\Audio\\", ""},           {"/a/jingle.final.mp3", "jingle.final"}, {"/a.b/c", "c"},
      {"dir/x.", "x"},               {"", ""},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(file_stem_label(path), label) << path;
}

}  // namespace
}  // namespace keltro::core
