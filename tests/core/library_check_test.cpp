/*
 * Feeds JSON values to validate_library and checks both outcomes: a library with defaults filled
 * in, or a list of problem texts in a fixed order. Faults of the whole document end the check with
 * one problem, while faults in single lists and cards are gathered, lists before cards. Small
 * builders make valid lists and cards, so that a test spells out only the part it is about. The
 * last test covers summarize_problems, which turns such a list into one message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/board/library_check.h"

namespace keltro::core {
namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;

// Gives an empty list for a value that passes, so a test expecting problems fails on the
// comparison instead of reading an error that is not there.
LibraryProblems problems_of(const json& value) {
  auto checked = validate_library(value);
  if (checked) return {};
  return checked.error();
}

// A refused value is recorded as a test failure and an empty library comes back. The test then
// goes on, so check sizes before indexing into the result.
CheckedLibrary checked_of(const json& value) {
  auto checked = validate_library(value);
  EXPECT_TRUE(checked) << (checked ? "" : summarize_problems(checked.error()));
  return checked.value_or(CheckedLibrary{});
}

// The ids run from c0 to c(n-1), which is what the cards in these tests refer to. The names are
// all the same, as only ids must differ.
json lists(std::size_t n) {
  json out = json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back({{"id", "c" + std::to_string(i)}, {"name", "L"}});
  return out;
}

// Leaves out id and position, so such a card also shows that both are optional.
json card(const std::string& column, const std::string& path = "/audio/a.mp3") {
  return {{"column", column}, {"filePath", path}};
}

TEST(ValidateLibrary, DocumentLevelFaultsStopWithOneProblem) {
  const std::string shape = "expected an object with a \"columns\" array, the shape of library.json";
  // The two lists are invalid and so are the null cards, yet only the count is reported: the limit
  // is tested before the entries are looked at.
  json too_many_cards = {{"columns", json::array({1, 2})}, {"cards", json::array()}};
  for (int i = 0; i < 10000; ++i) too_many_cards["cards"].push_back(nullptr);

  struct Case {
    json value;
    std::string problem;
  };
  // The cases with no list and with 17 lists also carry a "cards" value that is no array. It goes
  // unmentioned, because a wrong number of lists ends the check first.
  const Case cases[] = {
      {json::array(), shape},
      {"library", shape},
      {{{"cards", json::array()}}, shape},
      {{{"columns", nullptr}}, shape},
      {{{"columns", json::object()}}, shape},
      {{{"columns", json::array()}, {"cards", 5}}, "\"columns\" is empty: a board needs at least one list"},
      {{{"columns", lists(17)}, {"cards", "x"}}, "17 lists: a board holds at most 16"},
      {too_many_cards, "10000 carts: at most 9999 are accepted"},
  };
  for (const auto& c : cases) EXPECT_THAT(problems_of(c.value), ElementsAre(c.problem)) << c.value.dump();
}

TEST(ValidateLibrary, CardsThatAreNoArrayComeFirstAndTheListsAreStillChecked) {
  json value = {{"columns", json::array({{{"id", ""}}, 3})}, {"cards", json::object()}};
  EXPECT_THAT(problems_of(value), ElementsAre("\"cards\" must be an array",
                                              "columns[0]: \"id\" must be a non-empty string",
                                              "columns[1]: not an object"));
  // Null for "cards" is taken like a missing key and gives a library without cards.
  auto none = checked_of({{"columns", lists(1)}, {"cards", nullptr}});
  EXPECT_TRUE(none.cards.empty());
}

TEST(ValidateLibrary, ListsKeepTheirTextAndGetDefaultNames) {
  // Ids are compared with their blanks, so " a " and "a" are two lists. The colour is stored in
  // lower case. A name that is null, missing or blank is replaced by one that depends on the
  // list's place, and the ideographic space U+3000 counts as blank too.
  json value = {{"columns", json::array({
                                {{"id", " a "}, {"name", " Beds "}, {"color", "#0D47A1"}, {"collapsed", true}},
                                {{"id", "a"}, {"name", nullptr}, {"color", nullptr}, {"collapsed", nullptr}},
                                {{"id", "b"}, {"collapsed", false}},
                                {{"id", "c"}, {"name", " \t\u3000"}},
                            })}};
  // Six more lists without names bring the total to ten. The one at index 9 gets "List 10", so the
  // number in that default counts from 1.
  for (int i = 4; i < 10; ++i) value["columns"].push_back({{"id", std::to_string(i)}});
  auto library = checked_of(value);
  ASSERT_EQ(library.columns.size(), 10u);
  EXPECT_EQ(library.columns[0], (CheckedColumn{" a ", " Beds ", "#0d47a1", true}));
  // The default name is given although the first list is called " Beds " already: names need not
  // be unique.
  EXPECT_EQ(library.columns[1], (CheckedColumn{"a", "Beds", std::nullopt, false}));
  EXPECT_EQ(library.columns[2].name, "Liners");
  EXPECT_EQ(library.columns[3].name, "Idents");
  EXPECT_EQ(library.columns[9].name, "List 10");
}

TEST(ValidateLibrary, ListProblemsNameTheListInTableOrder) {
  // The colours fail in different ways: five digits, no hash sign though the length is right, a
  // blank at the end, and a letter that is no hex digit. A list whose id is unusable is named by
  // its index alone, and its other fields are still checked.
  json value = {{"columns", json::array({
                                {{"id", "x"}, {"name", 7}},
                                {{"id", "x"}, {"color", "#0d47a"}, {"collapsed", "yes"}},
                                {{"id", 5}, {"color", "0d47a1a"}},
                                {{"id", "   "}, {"color", "#0d47a1 "}},
                                {{"id", "y"}, {"color", "#0d47g1"}},
                            })}};
  EXPECT_THAT(problems_of(value),
              ElementsAre("columns[0] (id \"x\"): \"name\" must be a string",
                          "columns[1] (id \"x\"): the id is already used by columns[0]",
                          "columns[1] (id \"x\"): \"color\" must be a colour such as \"#0d47a1\"",
                          "columns[1] (id \"x\"): \"collapsed\" must be true or false",
                          "columns[2]: \"id\" must be a non-empty string",
                          "columns[2]: \"color\" must be a colour such as \"#0d47a1\"",
                          "columns[3]: \"id\" must be a non-empty string",
                          "columns[3]: \"color\" must be a colour such as \"#0d47a1\"",
                          "columns[4] (id \"y\"): \"color\" must be a colour such as \"#0d47a1\""));
}

TEST(ValidateLibrary, CardsAreReadAsGiven) {
  // An empty label becomes none, but an artist of two blanks is kept as it is. A blank id is
  // dropped instead of refused, and the unknown key "exists" is ignored.
  json value = {{"columns", lists(2)},
                {"cards", json::array({
                              {{"id", "k1"}, {"column", "c0"}, {"filePath", " /a b.mp3 "}, {"label", " Hi "},
                               {"artist", "  "}, {"durationMs", 1234.5}, {"position", 1000}, {"autoNext", true},
                               {"exists", "ignored"}},
                              {{"id", "  "}, {"column", "c1"}, {"filePath", "b"}, {"label", ""},
                               {"durationMs", 0.4}, {"autoNext", nullptr}},
                          })}};
  auto library = checked_of(value);
  ASSERT_EQ(library.cards.size(), 2u);
  // The first member is the card's index in the file. The duration 1234.5 is rounded to 1235.
  EXPECT_EQ(library.cards[0],
            (CheckedCard{0, "k1", "c0", " /a b.mp3 ", " Hi ", "  ", 1235, 1000.0, true}));
  // A duration of 0.4 rounds to 0, which is stored as no duration. The position was missing, and
  // as the first card of c1 it gets 1000.
  EXPECT_EQ(library.cards[1],
            (CheckedCard{1, std::nullopt, "c1", "b", std::nullopt, std::nullopt, std::nullopt, 1000.0, false}));
}

TEST(ValidateLibrary, Durations) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    json given;
    std::optional<std::uint64_t> duration;
    bool accepted;
  };
  // Halves round up, so 2.5 gives 3. A result of 0 means no duration, and 1e30 is capped at the
  // largest 64-bit value. The sign is tested before rounding: -0.4 is refused although it would
  // round to zero, while -0.0 equals zero and passes. Strings and booleans are not converted.
  const Case cases[] = {
      {1234.5, 1235, true},  {0.4, std::nullopt, true},  {0, std::nullopt, true},
      {-0.0, std::nullopt, true}, {2.5, 3, true},          {1e30, kMax, true},
      {kMax, kMax, true},    {-1, std::nullopt, false},   {-0.4, std::nullopt, false},
      {"1500", std::nullopt, false}, {true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    json value = {{"columns", lists(1)}, {"cards", json::array({card("c0")})}};
    value["cards"][0]["durationMs"] = c.given;
    auto checked = validate_library(value);
    ASSERT_EQ(checked.has_value(), c.accepted) << c.given.dump();
    if (checked) {
      EXPECT_EQ(checked->cards[0].duration_ms, c.duration) << c.given.dump();
    } else {
      EXPECT_THAT(checked.error(), ElementsAre("cards[0]: \"durationMs\" must be a number of milliseconds, 0 or more"));
    }
  }
}

// A missing position becomes the highest one so far in the same list plus 1000, or 1000 in a list
// that has none yet. In c0 the highest is 1000 in spite of the later 500, so the gap becomes 2000.
// Given positions stay untouched even when they repeat or run backwards.
TEST(ValidateLibrary, MissingPositionsFollowTheHighestOfTheirList) {
  json cards = json::array();
  auto add = [&](const std::string& column, std::optional<double> position) {
    json c = card(column);
    // Without a position the key is left out altogether, not set to null.
    if (position) c["position"] = *position;
    cards.push_back(c);
  };
  add("c0", 1000);
  add("c1", std::nullopt);  // first of its list
  add("c0", 500);           // backwards: kept
  add("c0", std::nullopt);  // highest so far is 1000
  add("c1", -7.5);
  add("c1", std::nullopt);  // the assigned 1000 is still the highest
  add("c0", 500);           // repeated: kept
  auto library = checked_of({{"columns", lists(2)}, {"cards", cards}});
  std::vector<double> positions;
  for (const auto& c : library.cards) positions.push_back(c.position);
  EXPECT_THAT(positions, ElementsAre(1000.0, 1000.0, 500.0, 2000.0, -7.5, 2000.0, 500.0));
}

TEST(ValidateLibrary, CardProblemsInFileAndTableOrder) {
  // The third card is valid and reports nothing, but it claims the id "k", so the next card
  // clashes with it. Column ids are matched with case, hence "C0" finds no list. The length 10 is
  // given because the text starts with a NUL, which would end a plain literal: 1 + 2 + 3 + 4
  // bytes.
  json value = {{"columns", json::array({{{"id", "c0"}}})},
                {"cards", json::array({
                              {{"id", 7}, {"column", "c0"}, {"filePath", "a"}},
                              "not a card",
                              {{"id", "k"}, {"column", "c0"}, {"filePath", "a"}},
                              {{"id", "k"}, {"column", "C0"}, {"filePath", " "}, {"label", 1}, {"artist", false},
                               {"position", "1"}, {"autoNext", 1}},
                              {{"column", "\"a\\b\"\t\n\r"}, {"filePath", nullptr}},
                              {{"column", std::string("\0\u00a0\u200b\U0001F3B5", 10)}, {"filePath", "a"}},
                              {{"column", "  "}, {"filePath", "a"}},
                              {{"column", 3}, {"filePath", 4}},
                              {{"filePath", "a"}},
                          })}};
  // Within one card the problems follow a fixed order: id, column, filePath, label, artist,
  // position, autoNext. A quoted column has its quotes, backslashes, control characters and
  // invisible characters escaped, while the emoji is printed as it is.
  EXPECT_THAT(problems_of(value),
              ElementsAre("cards[0]: \"id\" must be a string",
                          "cards[1]: not an object",
                          "cards[3] (id \"k\"): the id is already used by cards[2]",
                          "cards[3] (id \"k\"): \"column\" \"C0\" names no list in \"columns\"",
                          "cards[3] (id \"k\"): \"filePath\" must be a non-empty string",
                          "cards[3] (id \"k\"): \"label\" must be a string",
                          "cards[3] (id \"k\"): \"artist\" must be a string",
                          "cards[3] (id \"k\"): \"position\" must be a number",
                          "cards[3] (id \"k\"): \"autoNext\" must be true or false",
                          "cards[4]: \"column\" \"\\\"a\\\\b\\\"\\t\\n\\r\" names no list in \"columns\"",
                          "cards[4]: \"filePath\" must be a non-empty string",
                          "cards[5]: \"column\" \"\\0\\u{a0}\\u{200b}\U0001F3B5\" names no list in \"columns\"",
                          "cards[6]: \"column\" must be the id of a list in \"columns\"",
                          "cards[7]: \"column\" must be the id of a list in \"columns\"",
                          "cards[7]: \"filePath\" must be a non-empty string",
                          "cards[8]: \"column\" must be the id of a list in \"columns\""));
}

TEST(ValidateLibrary, AListWithABadIdStillLendsNoIdToCards) {
  // The first card repeats the blank id of the faulty list and still gets its own problem. The
  // second resolves, so one bad list does not spoil the others.
  json value = {{"columns", json::array({{{"id", "ok"}}, {{"id", " "}}})},
                {"cards", json::array({card(" "), card("ok")})}};
  EXPECT_THAT(problems_of(value), ElementsAre("columns[1]: \"id\" must be a non-empty string",
                                              "cards[0]: \"column\" must be the id of a list in \"columns\""));
}

// A single problem is shown without a count. From two on, the heading carries the total.
TEST(SummarizeProblems, OneManyAndMoreThanTen) {
  EXPECT_EQ(summarize_problems({"cards[0]: not an object"}), "not a Keltro library:\n- cards[0]: not an object");
  EXPECT_EQ(summarize_problems({"a", "b"}), "not a Keltro library: 2 problems\n- a\n- b");
  LibraryProblems eleven;
  std::string expected = "not a Keltro library: 11 problems";
  // Only p0 to p9 are listed. The eleventh appears just in the total and in the closing "and 1
  // more".
  for (int i = 0; i < 11; ++i) {
    eleven.push_back("p" + std::to_string(i));
    if (i < 10) expected += "\n- p" + std::to_string(i);
  }
  expected += "\n- \u2026 and 1 more";
  EXPECT_EQ(summarize_problems(eleven), expected);
}

}  // namespace
}  // namespace keltro::core
