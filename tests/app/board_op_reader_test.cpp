/*
 * Checks how a board edit is read from JSON, either as an object with an "op" member or as an
 * array that starts with the op's name. Malformed edits go through reason, which compares the
 * exact error text; well-formed ones are unpacked from the variant that read_board_op returns.
 * Repeated fields need the strict parser, whose record of repeats is passed along with the value.
 */
#include <gtest/gtest.h>

#include "app/json/board_op_reader.h"
#include "support/result_text.h"

namespace keltro::app {
namespace {

using nlohmann::json;
using test::error_text;

// The text must be valid JSON, since json::parse throws otherwise; only the reading of the edit is
// under test here.
std::string reason(const std::string& text) { return error_text(read_board_op(json::parse(text))); }

// In the array form the reported length leaves out the op's name: ["renameColumn","a"] has length
// 1. Too few elements name the variant, while too many give only the expected number. A card array
// reports the index of the first field it cannot do without: ["","x","c"] gives 4, for filePath,
// because the artist at index 3 may be missing at that point. For whole numbers, a negative one is
// an invalid value but a fraction is an invalid type.
TEST(BoardOpReader, ReasonTextsOfMalformedEdits) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("setColumnCount")", R"(invalid type: string "setColumnCount", expected internally tagged enum BoardOp)"},
      {R"(null)", "invalid type: null, expected internally tagged enum BoardOp"},
      {R"({"count":3})", "missing field `op`"},
      {R"([])", "missing field `op`"},
      {R"({"op":7})", "invalid type: integer `7`, expected variant identifier"},
      {R"({"op":"SetColumnCount"})",
       "unknown variant `SetColumnCount`, expected one of `setColumnCount`, `renameColumn`, `resetColumnNames`, "
       "`setColumnColor`, `resetColumnColors`, `setColumnCollapsed`, `insertCard`, `moveCard`, `removeCard`, "
       "`updateCardTags`, `setCardAutoNext`"},
      {R"({"op":"setColumnCount"})", "missing field `count`"},
      {R"({"op":"setColumnCount","count":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"op":"setColumnCount","count":4.5})", "invalid type: floating point `4.5`, expected usize"},
      {R"({"op":"renameColumn","id":"a","name":null})", "invalid type: null, expected a string"},
      {R"({"op":"setColumnCollapsed","id":"a","collapsed":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"op":"insertCard","card":5})", "invalid type: integer `5`, expected struct Card"},
      {R"({"op":"insertCard","card":{"id":"","label":"x","column":"c","position":0}})", "missing field `filePath`"},
      {R"({"op":"insertCard","card":{"id":"","label":"x","column":"c","filePath":"/f","position":0,"durationMs":1234.5}})",
       "invalid type: floating point `1234.5`, expected u64"},
      {R"({"op":"insertCard","card":{"id":"","label":"x","column":"c","filePath":"/f","position":0,"durationMs":-5}})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"op":"insertCard","card":{"id":"","label":"x","column":"c","filePath":"/f","position":"0"}})",
       R"(invalid type: string "0", expected f64)"},
      {R"({"op":"insertCard","card":{"id":"","label":"x","column":"c","filePath":"/f","position":0,"artist":null}})",
       "invalid type: null, expected a string"},
      {R"(["renameColumn","a"])", "invalid length 1, expected struct variant BoardOp::RenameColumn with 2 elements"},
      {R"(["setColumnCount"])", "invalid length 0, expected struct variant BoardOp::SetColumnCount with 1 element"},
      {R"(["setColumnColor","a"])", "invalid length 1, expected struct variant BoardOp::SetColumnColor with 2 elements"},
      {R"(["moveCard","a","b"])", "invalid length 2, expected struct variant BoardOp::MoveCard with 3 elements"},
      {R"(["removeCard","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["renameColumn","a","b","c"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["resetColumnNames",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["insertCard",["","x","c"],null])", "invalid length 4, expected struct Card with 9 elements"},
      {R"(["insertCard",["","x","c","","/f",0],null])", "invalid length 6, expected struct Card with 9 elements"},
      {R"(["insertCard",["","x","c","","/f",0,null,1,null,7],null])", "invalid length 10, expected 9 elements in sequence"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(reason(text), expected) << text;
}

TEST(BoardOpReader, BothFormsReadTheSameEdit) {
  // The unknown member "extra" is ignored in an object. An array has no names to tell extras by,
  // so a surplus element there is an error.
  auto object = read_board_op(json::parse(R"({"op":"renameColumn","id":"a","name":"Beds","extra":1})"));
  auto array = read_board_op(json::parse(R"(["renameColumn","a","Beds"])"));
  ASSERT_TRUE(object && array);
  const auto& renamed = std::get<core::board_op::RenameColumn>(*object);
  EXPECT_EQ(renamed.id, "a");
  EXPECT_EQ(renamed.name, "Beds");
  EXPECT_EQ(std::get<core::board_op::RenameColumn>(*array).name, "Beds");

  EXPECT_TRUE(read_board_op(json::parse(R"({"op":"resetColumnNames","id":5})")));
  // An object may leave out color, which reads as no colour. The array form has to spell it out:
  // ["setColumnColor","a"] is refused for its length.
  auto color = read_board_op(json::parse(R"({"op":"setColumnColor","id":"a"})"));
  ASSERT_TRUE(color);
  EXPECT_EQ(std::get<core::board_op::SetColumnColor>(*color).color, std::nullopt);

  // A card: defaults for what the object leaves out; an integer position.
  auto insert = read_board_op(json::parse(R"({"op":"insertCard","card":{"id":"","label":"x","column":"c","filePath":"/f","position":7,"exists":null}})"));
  ASSERT_TRUE(insert) << insert.error();
  const auto& card = std::get<core::board_op::InsertCard>(*insert).card;
  EXPECT_EQ(card.artist, "");
  EXPECT_EQ(card.durationMs, 0u);
  EXPECT_EQ(card.position, 7.0);
  // A null is accepted for exists and reads as absent, unlike a null artist, which is refused
  // because that field holds a plain string.
  EXPECT_EQ(card.exists, std::nullopt);
  EXPECT_EQ(std::get<core::board_op::InsertCard>(*insert).before, std::nullopt);
  // The array card may leave off autoNext only.
  auto short_card = read_card(json::parse(R"(["k","x","c","a","/f",5,true,1.5])"));
  // Eight of the nine elements are given, in the order id, label, column, artist, filePath,
  // durationMs, exists, position.
  ASSERT_TRUE(short_card) << short_card.error();
  EXPECT_EQ(short_card->exists, true);
  EXPECT_EQ(short_card->autoNext, std::nullopt);
}

// A parsed JSON object keeps one value per name, so the value alone cannot show that a field came
// twice. The repeats are therefore handed over separately, and they are found both in the edit
// itself and inside its card.
TEST(BoardOpReader, AFieldGivenTwiceIsRefused) {
  auto parsed = parse_json_strict(R"({"op":"renameColumn","id":"a","id":"b","name":"x"})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(error_text(read_board_op(parsed->value, parsed->repeated)), "duplicate field `id`");
  auto card = parse_json_strict(R"({"op":"insertCard","card":{"id":"","label":"x","label":"y","column":"c","filePath":"/f","position":0}})");
  ASSERT_TRUE(card);
  EXPECT_EQ(error_text(read_board_op(card->value, card->repeated)), "duplicate field `label`");
}

}  // namespace
}  // namespace keltro::app
