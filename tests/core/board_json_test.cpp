/*
 * Pins the JSON form of a board in both directions. Reading goes through board_from_value, which
 * is strict about types, repairs a board that is readable but incomplete, and counts the cards it
 * dropped. Writing goes either to a JSON value or straight to text, and the BoardText tests hold
 * the two ways to the same bytes. Cards are read as part of a board, so many tests patch one full
 * card and wrap it in a board with a single list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/board/board_json.h"
#include "core/board/board_text.h"
#include "core/platform/json_writer.h"
#include "support/board_value.h"

namespace keltro::core {
namespace {

using nlohmann::json;

// A card with all nine fields set, so that a test can take away or change one and leave the rest
// valid.
const char* kCard =
    R"({"id":"c1","label":"Top of hour","column":"L1","artist":"Station","filePath":"/a/top.wav",)"
    R"("durationMs":4200,"exists":true,"position":1500.5,"autoNext":true})";

// The list id has to match the card's column, or the repair would drop the card.
json board_with_card(const json& card) {
  return json{{"columns", json::array({json{{"id", "L1"}, {"name", "Jingles"}}})},
              {"cards", json::array({card})}};
}

// Goes through the whole board, so errors carry a place such as "at cards[0]". A card that was
// read but then dropped becomes an error too, which keeps the access to the first card valid.
Result<Card> read_card(const json& card) {
  auto board = board_from_value(board_with_card(card));
  if (!board) return std::unexpected(board.error());
  if (board->board.cards.size() != 1) return fail("card dropped");
  return board->board.cards[0];
}

TEST(BoardJson, WrittenFormIsSortedAndLeavesOutAbsentOptionals) {
  Board board;
  // A collapsed of false is a value and gets written; the second list has none, so its key is left
  // out.
  board.columns = {Column{.id = "L1", .name = "Jingles", .color = "#ff8800", .collapsed = false},
                   Column{.id = "L2", .name = "Beds", .color = {}, .collapsed = {}}};
  Card card;
  card.id = "c1";
  card.label = "Top";
  card.column = "L1";
  card.filePath = "/a/top.wav";
  // Has to stay an integer all the way: as a double it would be rounded up to
  // 18446744073709551616.
  card.durationMs = std::numeric_limits<std::uint64_t>::max();
  card.position = 1000.0;
  board.cards = {card};
  auto value = board_to_value(board);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->dump(2), R"({
  "cards": [
    {
      "artist": "",
      "column": "L1",
      "durationMs": 18446744073709551615,
      "filePath": "/a/top.wav",
      "id": "c1",
      "label": "Top",
      "position": 1000.0
    }
  ],
  "columns": [
    {
      "collapsed": false,
      "color": "#ff8800",
      "id": "L1",
      "name": "Jingles"
    },
    {
      "id": "L2",
      "name": "Beds"
    }
  ]
})");
  // Writing repairs nothing: an empty board stays empty here, while reading an empty object gives
  // 8 lists.
  auto empty = board_to_value(Board{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(), R"({"cards":[],"columns":[]})");
}

TEST(BoardJson, RoundTripKeepsEveryField) {
  auto read = board_from_value(board_with_card(json::parse(kCard)));
  ASSERT_TRUE(read) << read.error();
  auto written = board_to_value(read->board);
  ASSERT_TRUE(written);
  auto again = board_from_value(*written);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->board, read->board);
  // The comparison above would miss a field that both readings lose, so the values are also
  // checked one by one.
  const Card& card = read->board.cards[0];
  EXPECT_EQ(card.artist, "Station");
  EXPECT_EQ(card.filePath, "/a/top.wav");
  EXPECT_EQ(card.durationMs, 4200u);
  EXPECT_EQ(card.exists, true);
  EXPECT_EQ(card.position, 1500.5);
  EXPECT_EQ(card.autoNext, true);
}

TEST(BoardJson, NonFiniteNumbersAreNeverWritten) {
  // The JSON library writes infinity and NaN as null, so without an error the position would be
  // lost silently.
  for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    Board board;
    board.columns = {Column{.id = "L1", .name = "x", .color = {}, .collapsed = {}}};
    Card card;
    card.id = "c9";
    card.column = "L1";
    card.position = bad;
    board.cards = {card};
    auto value = board_to_value(board);
    ASSERT_FALSE(value);
    EXPECT_NE(value.error().find("card c9: position"), std::string::npos) << value.error();
    EXPECT_NE(value.error().find("not a finite number"), std::string::npos) << value.error();
    EXPECT_FALSE(card_to_value(card));
  }
}

TEST(BoardJson, CardFieldRules) {
  struct Case {
    const char* what;
    json patch;        // merged into the full card; null members removed
    const char* error;  // null when the card reads
  };
  // Messages are matched in part, so a row gives only the piece that matters. durationMs accepts
  // nothing but unsigned integers: 1234 reads, while 1234.0, -5 and "1234" do not. position takes
  // whole numbers as well as fractions. The value 18446744073709551616.0 is one above the largest
  // 64-bit integer.
  const Case cases[] = {
      {"artist and durationMs absent", {{"artist", nullptr}, {"durationMs", nullptr}}, nullptr},
      {"artist null", {{"artist", json::array({nullptr})}}, "invalid type: null, expected a string"},
      {"durationMs whole", {{"durationMs", 1234}}, nullptr},
      {"durationMs largest", {{"durationMs", std::numeric_limits<std::uint64_t>::max()}}, nullptr},
      {"durationMs 1234.0", {{"durationMs", 1234.0}},
       "invalid type: floating point `1234.0`, expected unsigned 64-bit integer"},
      {"durationMs negative", {{"durationMs", -5}},
       "invalid value: integer `-5`, expected unsigned 64-bit integer"},
      {"durationMs digits in a string", {{"durationMs", "1234"}},
       "invalid type: string \"1234\", expected unsigned 64-bit integer"},
      {"durationMs above 64 bits", {{"durationMs", 18446744073709551616.0}}, "expected unsigned"},
      {"position whole", {{"position", 1000}}, nullptr},
      {"position negative whole", {{"position", -1000}}, nullptr},
      {"position missing", {{"position", nullptr}}, "missing field `position` at cards[0]"},
      {"position a string", {{"position", "1"}}, "expected 64-bit floating point"},
      {"position infinite", {{"position", std::numeric_limits<double>::infinity()}},
       "invalid value: floating point `inf`"},
      {"id missing", {{"id", nullptr}}, "missing field `id`"},
      {"label a number", {{"label", 7}}, "invalid type: integer `7`, expected a string"},
      {"filePath missing", {{"filePath", nullptr}}, "missing field `filePath`"},
      {"exists a string", {{"exists", "yes"}}, "expected a boolean"},
      {"autoNext a number", {{"autoNext", 1}}, "expected a boolean"},
      {"optional booleans null", {{"exists", json::array({nullptr})}, {"autoNext", json::array({nullptr})}},
       nullptr},
      {"unknown key", {{"Position", "x"}, {"extra", {{"deep", json::array({1, 2})}}}}, nullptr},
  };
  for (const auto& c : cases) {
    json card = json::parse(kCard);
    for (auto& [key, value] : c.patch.items()) {
      // Missing and null have to be told apart: a missing artist reads as empty text, a null one
      // is an error.
      if (value.is_null()) {
        card.erase(key);
      } else if (value.is_array() && value.size() == 1 && value[0].is_null()) {
        card[key] = nullptr;  // [null] in the patch stands for an explicit null
      } else {
        card[key] = value;
      }
    }
    auto read = read_card(card);
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << c.what << ": " << read.error();
    } else {
      // ASSERT rather than EXPECT, because a card that was read has no error for the next check to
      // look at.
      ASSERT_FALSE(read) << c.what;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.what << ": " << read.error();
    }
  }

  // The table shows only that such cards read; this part pins the values they get. Absent text
  // becomes "", an absent duration 0, and a null boolean stays without a value.
  json sparse = json::parse(kCard);
  sparse.erase("artist");
  sparse.erase("durationMs");
  sparse["exists"] = nullptr;
  sparse["autoNext"] = nullptr;
  sparse["position"] = 1000;
  sparse["unknown"] = 1;
  auto card = read_card(sparse);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->artist, "");
  EXPECT_EQ(card->durationMs, 0u);
  EXPECT_EQ(card->exists, std::nullopt);
  EXPECT_EQ(card->autoNext, std::nullopt);
  EXPECT_EQ(card->position, 1000.0);
  // The written card differs from what was read: the filled-in defaults now appear, the null
  // booleans and the unknown key are gone, and 1000 has become 1000.0.
  auto written = card_to_value(*card);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->dump(),
            R"({"artist":"","column":"L1","durationMs":0,"filePath":"/a/top.wav","id":"c1",)"
            R"("label":"Top of hour","position":1000.0})");
}

TEST(BoardJson, RecordsAsArrays) {
  const json object = json::parse(kCard);
  // The order of the array form is fixed: id, label, column, artist, filePath, durationMs, exists,
  // position, autoNext. The last flag and exists are both true here; taking away index 8 below
  // shows which one is last.
  const json nine = json::array({"c1", "Top of hour", "L1", "Station", "/a/top.wav", 4200, true,
                                 1500.5, true});
  auto from_array = read_card(nine);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, *read_card(object));

  json eight = nine;
  eight.erase(8);
  auto without_auto_next = read_card(eight);
  ASSERT_TRUE(without_auto_next);
  EXPECT_EQ(without_auto_next->autoNext, std::nullopt);

  json ten = nine;
  ten.push_back(1);
  auto too_long = read_card(ten);
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("invalid length 10, expected struct Card with 9 elements"),
            std::string::npos)
      << too_long.error();
  json seven = eight;
  // With index 7 gone too, the required position is missing. Only autoNext may be left off the
  // end.
  seven.erase(7);
  EXPECT_FALSE(read_card(seven));

  // The array form works at each level: a board is its columns, then its cards, and a list is id,
  // name, color, collapsed. The last two can be left out, as L1 shows.
  auto board = board_from_value(json::array(
      {json::array({json::array({"L1", "Jingles"}), json::array({"L2", "Beds", "#00ff00", true})}),
       json::array({nine})}));
  ASSERT_TRUE(board) << board.error();
  EXPECT_EQ(board->board.columns[1].color, "#00ff00");
  EXPECT_EQ(board->board.columns[1].collapsed, true);
  EXPECT_EQ(board->board.cards.size(), 1u);

  struct Case {
    json value;
    const char* error;
  };
  // A list with only an id lacks its name, and five elements are one too many. Three parts are
  // refused for a board even though each is an empty array.
  const Case bad[] = {
      {json::array({json::array({json::array({"L1"})})}), "expected struct Column with 4 elements"},
      {json::array({json::array({json::array({"L1", "a", nullptr, nullptr, 5})})}),
       "invalid length 5, expected struct Column"},
      {json::array({json::array(), json::array(), json::array()}),
       "invalid length 3, expected struct Board with 2 elements"},
  };
  for (const auto& c : bad) {
    auto read = board_from_value(c.value);
    ASSERT_FALSE(read) << c.value.dump();
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
}

TEST(BoardJson, BoardShapesAndRepair) {
  struct Case {
    const char* what;
    json value;
    const char* error;   // null when the reading succeeds
    std::size_t lists;   // after repair
    std::size_t cards;
    std::size_t dropped;
  };
  const json list = {{"id", "L1"}, {"name", "Jingles"}};
  json orphan = json::parse(kCard);
  orphan["column"] = "gone";
  // Wrong types and missing required fields fail the whole reading, so the 3 at cards[1] also
  // costs the good card before it. A card whose list is missing is merely dropped and counted.
  // Without any columns the result is 8 lists and no cards, and a card that was in the value does
  // not count as dropped.
  const Case cases[] = {
      {"bare string", "library", "invalid type: string \"library\", expected struct Board", 0, 0, 0},
      {"number", 5, "expected struct Board", 0, 0, 0},
      {"null", nullptr, "invalid type: null, expected struct Board", 0, 0, 0},
      {"empty object", json::object(), nullptr, 8, 0, 0},
      {"empty array", json::array(), nullptr, 8, 0, 0},
      {"cards without columns", {{"cards", json::array({json::parse(kCard)})}}, nullptr, 8, 0, 0},
      {"columns null", {{"columns", nullptr}}, "invalid type: null, expected a sequence", 0, 0, 0},
      {"cards null", {{"columns", json::array({list})}, {"cards", nullptr}}, "expected a sequence",
       0, 0, 0},
      {"card of a missing list", {{"columns", json::array({list})},
                                  {"cards", json::array({json::parse(kCard), orphan})}},
       nullptr, 1, 1, 1},
      {"list without name", {{"columns", json::array({{{"id", "L1"}}})}},
       "missing field `name` at columns[0]", 0, 0, 0},
      {"color a number", {{"columns", json::array({{{"id", "L1"}, {"name", "x"}, {"color", 1}}})}},
       "expected a string", 0, 0, 0},
      {"color and collapsed null",
       {{"columns", json::array({{{"id", "L1"}, {"name", "x"}, {"color", nullptr},
                                  {"collapsed", nullptr}}})}},
       nullptr, 1, 0, 0},
      {"one bad card spoils all", {{"columns", json::array({list})},
                                   {"cards", json::array({json::parse(kCard), 3})}},
       "invalid type: integer `3`, expected struct Card at cards[1]", 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto read = board_from_value(c.value);
    if (c.error != nullptr) {
      ASSERT_FALSE(read) << c.what;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.what << ": " << read.error();
      // The three counts in a row with an error are fillers and are not compared.
      continue;
    }
    ASSERT_TRUE(read) << c.what << ": " << read.error();
    EXPECT_EQ(read->board.columns.size(), c.lists) << c.what;
    EXPECT_EQ(read->board.cards.size(), c.cards) << c.what;
    EXPECT_EQ(read->dropped, c.dropped) << c.what;
  }
}

TEST(BoardJson, DeepNestingAndLongTextsAreHarmless) {
  std::string deep(2000, '[');
  deep += std::string(2000, ']');
  json card = json::parse(kCard);
  // The nesting sits under an unknown key, which the reading has to pass over at any depth.
  card["extra"] = json::parse(deep);
  EXPECT_TRUE(read_card(card));

  // Arrays are valid for the board, its columns and a list, so the first levels are accepted. The
  // complaint comes further in, where the list's id should be text.
  auto nested_board = board_from_value(json::parse(deep));
  ASSERT_FALSE(nested_board);
  EXPECT_NE(nested_board.error().find("invalid type: sequence"), std::string::npos);

  // The label causes the error, while the id is 100000 letters long. The message has to stay under
  // 200 characters, so it cannot quote such an id in full.
  card["label"] = json::array();
  card["id"] = std::string(100000, 'x');
  auto long_id = read_card(card);
  ASSERT_FALSE(long_id);
  EXPECT_LT(long_id.error().size(), 200u);
}

TEST(BoardJson, CollapsedFalseFromAFileIsWrittenBack) {
  json value = {{"columns", json::array({{{"id", "L1"}, {"name", "x"}, {"collapsed", false}}})}};
  auto read = board_from_value(value);
  ASSERT_TRUE(read);
  EXPECT_EQ(column_to_value(read->board.columns[0]).dump(),
            R"({"collapsed":false,"id":"L1","name":"x"})");
  // Setting false through this call removes the value, while false from a file is kept. Both mean
  // not collapsed, but they are written differently.
  set_column_collapsed(read->board, "L1", false);
  EXPECT_EQ(column_to_value(read->board.columns[0]).dump(), R"({"id":"L1","name":"x"})");
}

}  // namespace
}  // namespace keltro::core

namespace keltro::core {
namespace {

TEST(BoardText, SameBytesAsPrettyPrintingTheValue) {
  Board board;
  // Covers what needs care in text: quotes, a backslash, letters beyond ASCII and the byte 0x7f.
  // It also sets an empty color beside an absent one.
  board.columns = {
      Column{.id = "L1", .name = "Jingles \"A\" \\ B", .color = "#ff8800", .collapsed = true},
      Column{.id = "L2", .name = "", .color = {}, .collapsed = false},
      Column{.id = "L3", .name = "Ünïcödé 🎵 \x7f", .color = "", .collapsed = {}}};
  // Values whose text is easy to get wrong: negative zero, the smallest double above zero, whole
  // numbers that still need ".0", and sizes around 1e15 and 1e16, where plain digits may give way
  // to an exponent.
  const double positions[] = {1000.0, -1000.0, 1500.5, 0.1, -0.0, 1.5e300, 1e-7, 5e-324,
                              123456789012345678.0, 1e16, 0.0, 999999999999999.0, -5.0, 1e15,
                              -1e15, 4503599627370497.0};
  for (std::size_t i = 0; i < std::size(positions); ++i) {
    Card card;
    card.id = "c" + std::to_string(i);
    card.label = std::string("ctl \x01\x1f\b\f\n\r\t end ") + std::to_string(i);
    card.column = board.columns[i % 3].id;
    card.artist = i % 2 ? "" : "Artist / \"quoted\"";
    card.filePath = "C:\\Audio\\file " + std::to_string(i) + ".mp3";
    card.durationMs = i == 0 ? std::numeric_limits<std::uint64_t>::max() : i * 1000;
    // Remainders by 3 and by 4 repeat together only after 12 cards, so the 16 cards meet all nine
    // pairs of absent, false and true.
    if (i % 3 == 1) card.exists = false;
    if (i % 3 == 2) card.exists = true;
    if (i % 4 == 1) card.autoNext = true;
    if (i % 4 == 2) card.autoNext = false;
    card.position = positions[i];
    board.cards.push_back(card);
  }
  // The full board, an empty one and one with lists but no cards, since empty arrays are printed
  // without line breaks or indents.
  for (const Board& b : {board, Board{}, Board{.columns = board.columns, .cards = {}}}) {
    auto direct = board_to_pretty_json(b);
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(*direct, board_to_value(b)->dump(2));
    EXPECT_EQ(library_compact_text(BoardSnapshot(b)).flat(), json_text(*board_to_value(b)));
  }
  // The compact text replaces bytes that are not UTF-8, as the writer does.
  board.cards[0].label = "bad \xff byte";
  // Compared with json_text and not with dump, which by default throws on bytes that are not
  // UTF-8.
  EXPECT_EQ(library_compact_text(BoardSnapshot(board)).flat(), json_text(*board_to_value(board)));
}

TEST(BoardText, RefusesWhatJsonCannotCarry) {
  Board board;
  board.columns = {Column{.id = "L1", .name = "ok", .color = {}, .collapsed = {}}};
  Card card;
  card.id = "c1";
  card.column = "L1";
  card.position = std::numeric_limits<double>::quiet_NaN();
  board.cards = {card};
  auto nan = board_to_pretty_json(board);
  ASSERT_FALSE(nan);
  // The compact text refuses a number that is not finite, although it replaces bad bytes instead
  // of failing.
  EXPECT_FALSE(library_compact_text(BoardSnapshot(board)));
  EXPECT_NE(nan.error().find("card c1: position"), std::string::npos) << nan.error();

  // The position is made valid first, so the label is the only thing left to refuse. Unlike the
  // compact text, the pretty text fails on such a byte and names the card and the field.
  board.cards[0].position = 1.0;
  board.cards[0].label = "bad \xff byte";
  auto bad_text = board_to_pretty_json(board);
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error(), "card c1: label is not valid UTF-8 text");
}

}  // namespace
}  // namespace keltro::core
