// The hub's fader entries keep what they take from the board between pushes:
// after every kind of change of the board or of the armed cards they must
// still be the entries read afresh from the session.

#include <gtest/gtest.h>

#include "core/board/board_op.h"
#include "core/board/board_session.h"
#include "core/board/board_store.h"
#include "core/board/save_requests.h"
#include "remote/hub/control_hub.h"
#include "fader_tree_json.h"
#include "support/board_cards.h"
#include "support/board_session.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"

namespace keltro::remote {
namespace {

// The entries built from a fresh read of the board, as before any keeping.
nlohmann::json fresh_tree(ControlHub& hub) {
  auto entries = core::board_snapshot(*hub.session(), hub.live_carts(), hub.list_volumes(), fader_list_entries);
  EXPECT_TRUE(entries);
  for (auto& entry : *entries) {
    if (entry.file_path) {
      if (auto colour = hub.file_colour(*entry.file_path)) entry.colour = *colour;
      entry.file_path.reset();
    }
  }
  return fader_tree_json(*entries);
}

TEST(FaderSnapshot, FollowsEveryChangeOfTheBoardAndTheArmedCards) {
  test::TempDataFolder data;
  std::filesystem::create_directories(data.dir);
  auto session = core::session_new(core::save_request_channel().first);
  auto hub = ControlHub::create(session);
  const auto sink = core::make_board_event_sink([](core::BoardEvent) {});

  core::Board board;
  for (const char* id : {"a", "b"}) board.columns.push_back(core::Column{id, id, {}, {}});
  auto a2 = test::present_card("a2", "a", 2000);
  a2.autoNext = true;
  board.cards = {test::present_card("a1", "a", 1000), a2, test::present_card("a3", "a", 3000),
                 test::present_card("b1", "b", 1000)};
  hub->set_file_colour("/audio/a1.mp3", "#102030");
  hub->on_playout_event(playout::CartStatus{"b1", "playing", 300, 1000, -6.0f, -7.0f});

  auto expect_fresh = [&](const char* step) {
    const auto kept = fader_tree_json(hub->fader_snapshot());
    EXPECT_EQ(kept, fresh_tree(*hub)) << step;
    return kept;
  };
  const auto empty = expect_fresh("no board yet");
  ASSERT_TRUE(test::put_board(*session, board));
  const auto put = expect_fresh("a board put");
  EXPECT_NE(put, empty);
  ASSERT_TRUE(session->arm_selection("a", "a2", false, sink));
  EXPECT_EQ(expect_fresh("a card armed")["1"]["sel"], 2);
  ASSERT_TRUE(session->apply_board_op(core::board_op::RenameColumn{"a", "Jingles"}, sink));
  EXPECT_EQ(expect_fresh("a list renamed")["1"]["label"], "Jingles");
  ASSERT_TRUE(session->apply_board_op(core::board_op::MoveCard{"a1", "a", std::nullopt}, sink));
  EXPECT_EQ(expect_fresh("a card moved")["1"]["sel"], 1);
  ASSERT_TRUE(session->apply_board_op(core::board_op::UpdateCardTags{"a2", "Tagged", "Someone"}, sink));
  EXPECT_EQ(expect_fresh("the armed card's texts changed")["1"]["_cart"]["label"], "Tagged");
  ASSERT_TRUE(session->apply_board_op(core::board_op::SetColumnCount{3}, sink));
  EXPECT_TRUE(expect_fresh("a list added").contains("3"));

  // The armed card ends with auto-next: the next card is armed.
  session->mark_card_playing("a2");
  session->mark_card_stopped("a2", sink);
  EXPECT_EQ(expect_fresh("the next card armed")["1"]["_cart"]["label"], "a3");
  session->mark_card_playing("a3");
  ASSERT_TRUE(session->arm_selection("a", "a2", true, sink));
  ASSERT_TRUE(session->advance_selection("a2", sink));
  expect_fresh("advanced");

  // Only the live parts changed: cart status, volume, colour tag.
  hub->on_playout_event(playout::CartStatus{"a3", "playing", 400, 900, -3.0f, -4.0f});
  hub->on_playout_event(playout::Volume{"b", 1, 0.5f});
  hub->set_file_colour("/audio/a3.mp3", "#405060");
  const auto live = expect_fresh("live parts");
  EXPECT_EQ(live["1"]["on"], true);
  EXPECT_EQ(live["1"]["_colour"], (nlohmann::json{64, 80, 96}));
  hub->on_playout_event(playout::CartStatus{"a3", "stopped", 0, 0, 0.0f, 0.0f});
  EXPECT_EQ(expect_fresh("stopped")["1"]["on"], false);

  test::write_text(data.dir / "library.json",
                   R"({"columns": [{"id": "z", "name": "Loaded"}], "cards": []})");
  ASSERT_TRUE(session->load_session_board());
  EXPECT_EQ(expect_fresh("a library loaded")["1"]["label"], "Loaded");
}

// Cards of a list spread over the board and out of position order, a list
// twice under one id, a card id on two lists, cards of no list: the entries
// and the list each cart on air counts for are those of a fresh read.
TEST(FaderSnapshot, BoardsInAnyOrderGiveTheFreshEntries) {
  test::TempDataFolder data;
  std::filesystem::create_directories(data.dir);
  auto session = core::session_new(core::save_request_channel().first);
  auto hub = ControlHub::create(session);
  core::Board board;
  for (const char* id : {"a", "b", "a", "c"}) board.columns.push_back(core::Column{id, id, {}, {}});
  board.cards = {test::present_card("b2", "b", 2000), test::present_card("a3", "a", 3000),
                 test::present_card("b1", "b", 1000), test::present_card("x1", "gone", 1000),
                 test::present_card("a1", "a", 1000), test::present_card("same", "c", 500),
                 test::present_card("same", "b", 1500), test::present_card("a2", "a", 2000)};
  ASSERT_TRUE(test::put_board(*session, board));
  const struct {
    const char* what;
    const char* card;
    const char* state;
  } steps[] = {
      {"nothing on air", nullptr, nullptr},  {"a later card of a list", "a3", "playing"},
      {"an earlier card too", "a1", "playing"}, {"a card of no list", "x1", "playing"},
      {"a card id on two lists", "same", "playing"}, {"the earlier card stopped", "a1", "stopped"},
  };
  for (const auto& step : steps) {
    if (step.card) hub->on_playout_event(playout::CartStatus{step.card, step.state, 100, 1000, -6.0f, -7.0f});
    EXPECT_EQ(fader_tree_json(hub->fader_snapshot()), fresh_tree(*hub)) << step.what;
  }
}

}  // namespace
}  // namespace keltro::remote
