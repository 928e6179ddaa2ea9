/*
 * Checks how a board becomes fader entries, by exact values. The first test covers the conversions
 * of level, number and colour on their own. The second makes one entry for each of twelve lists
 * from the board, the armed cards, the live carts and the volumes, then turns them into a JSON
 * tree and compares its members.
 */
#include "remote/hub/fader_tree.h"

#include <gtest/gtest.h>

#include "remote/hub/control_hub.h"
#include "fader_tree_json.h"
#include "support/board_cards.h"

namespace keltro::remote {
namespace {

TEST(FaderTree, LevelInDecibels) {
  // Levels are rounded to a tenth: 0.5 is -6.02 dB and reads -6.0. The top is 20.0, where 10.5
  // would give 20.4. A volume of 0.00001 or less gives -160.0, while one just above it still reads
  // -100.0.
  const std::pair<double, double> cases[] = {{1.0, 0.0},      {0.5, -6.0},  {4.0, 12.0},          {0.00001, -160.0},
                                             {0.0, -160.0},   {-1.0, -160.0}, {0.0000100001, -100.0}, {10.5, 20.0},
                                             {1e300, 20.0}};
  for (auto [volume, db] : cases) EXPECT_EQ(fader_db(volume), db) << volume;
  // Widened directly to a double, 0.1f would be 0.10000000149.
  EXPECT_EQ(f32_to_json_number(0.1f), 0.1);
  EXPECT_EQ(colour_components("#EF4444"), (std::array<int, 3>{239, 68, 68}));
  EXPECT_EQ(colour_components("22c55e"), (std::array<int, 3>{34, 197, 94}));
  for (const char* bad : {"#ef444", "#ef44444", "red", "#gg0000", ""}) {
    EXPECT_EQ(colour_components(bad), (std::array<int, 3>{0, 0, 0})) << bad;
  }
}

TEST(FaderTree, EntriesAndLeavesOfEveryList) {
  core::Board board;
  for (int i = 1; i <= 12; ++i) board.columns.push_back(core::Column{"l" + std::to_string(i), "List " + std::to_string(i), {}, {}});
  board.columns[1].color = "#010203";
  // Position 2000 puts it after x1 although it comes first in the cards, which makes sel 2.
  auto armed = test::present_card("x2", "l1", 2000);
  armed.artist = "Artist";
  armed.durationMs = 5000;
  board.cards = {armed, test::present_card("y1", "l2", 1000), test::present_card("x1", "l1", 1000)};  // not in position order
  core::Selection selection{{"l1", "x2"}, {"l2", "y1"}};
  // The playing card is not the armed one: its times win over the armed card's 5000, and its
  // levels are rounded to -6.0 and -12.1.
  std::map<std::string, LiveCart> live{{"x1", LiveCart{1200, 3000, -6.04f, -12.06f}}};
  std::map<std::string, float> volumes{{"l1", 0.5f}};

  std::vector<FaderEntry> entries;
  for (std::size_t i = 0; i < board.columns.size(); ++i) {
    entries.push_back(fader_list_entries(board.columns[i], i, board, selection, live, volumes));
  }
  EXPECT_EQ(entries[0].file_path, "/audio/x2.mp3");
  auto tree = fader_tree_json(entries);

  // The armed card's label with the playing cart's times.
  EXPECT_EQ(tree["1"].dump(), nlohmann::json::parse(R"({
      "_cart": {"artist": "Artist", "duration": 3000, "elapsed": 1200, "label": "x2"},
      "_carts": 2, "_colour": [239, 68, 68], "_volume": 0.5, "fader": -6.0, "id": 1, "label": "List 1",
      "meter": {"_input": [-6.0, -12.1]}, "on": true, "sel": 2})").dump());
  EXPECT_EQ(tree["2"]["_colour"], (nlohmann::json{1, 2, 3}));
  EXPECT_EQ(tree["2"]["_cart"]["duration"], 1000);
  // Compared as text because == on JSON values would let an integer 0 pass for 0.0.
  EXPECT_EQ(tree["3"].dump(), nlohmann::json::parse(R"({
      "_cart": null, "_carts": 0, "_colour": [234, 179, 8], "_volume": 1.0, "fader": 0.0, "id": 3,
      "label": "List 3", "meter": {"_input": [-160.0, -160.0]}, "on": false, "sel": 0})").dump());
  EXPECT_EQ(tree["9"]["_colour"], (nlohmann::json{239, 68, 68}));  // the palette wraps
  std::vector<std::string> keys;
  for (const auto& [key, value] : tree.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_TRUE(tree["1"]["fader"].is_number_float());
  EXPECT_TRUE(tree["1"]["sel"].is_number_unsigned());
}

}  // namespace
}  // namespace keltro::remote
