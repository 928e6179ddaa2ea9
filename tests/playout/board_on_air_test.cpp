// The playout's reports keep the board session's set of cards on air, as the
// command layer's sink does: a cart that ends arms the next card of an
// auto-next list, and a list whose device changed accepts a new card.

#include <gtest/gtest.h>

#include "core/board/board_session.h"
#include "core/board/save_requests.h"
#include "playout_fixture.h"

namespace keltro::playout {
namespace {

using nlohmann::json;

// Joins a board session to the playout state through one sink, so each cart status updates the
// session's cards on air before the test's recorder sees it.
class BoardOnAir : public testing::PlayoutTest {
 protected:
  void SetUp() override {
    PlayoutTest::SetUp();
    auto [sender, receiver] = core::save_request_channel();
    session = core::session_new(std::move(sender));
    // Kept as a member so that the receiving end of the channel stays open while the tests use the
    // session.
    receiver_.emplace(std::move(receiver));
    tone = tone_file("tone.wav", {.seconds = 0.3});
    json board = {{"columns", json::array({{{"id", "A"}, {"name", "Jingles"}}})}, {"cards", json::array()}};
    // Both cards are auto-next cards of list A, and their positions put a1 before a2, so a1 is
    // selected first and a2 follows it.
    for (auto [id, position] : {std::pair{"a1", 1000.0}, {"a2", 2000.0}}) {
      board["cards"].push_back({{"id", id}, {"label", id}, {"column", "A"}, {"filePath", tone},
                                {"position", position}, {"autoNext", true}});
    }
    // The library file has to be in place before load_session_board reads it.
    std::filesystem::create_directories(core::library_file_path().parent_path());
    test::write_text(core::library_file_path(), board.dump());
    ASSERT_TRUE(session->load_session_board());
    // What the command layer's sink does with every cart status.
    board_sink = core::make_board_event_sink([](const core::BoardEvent&) {});
    sink = make_playout_event_sink([this](PlayoutEvent event) {
      if (const auto* status = std::get_if<CartStatus>(&event)) {
        // Any state other than "stopped" counts as on air. Only the stop gets the board sink,
        // since it can arm the next card.
        if (status->state == "stopped") {
          session->mark_card_stopped(status->cell_id, board_sink);
        } else {
          session->mark_card_playing(status->cell_id);
        }
      }
      (*events.sink())(std::move(event));
    });
  }

  std::shared_ptr<core::BoardSession> session;
  std::optional<core::SaveRequestReceiver> receiver_;
  core::BoardEventSink board_sink;
  PlayoutEventSink sink;
  std::string tone;
};

TEST_F(BoardOnAir, ACartThatEndsArmsTheNextCardOfItsList) {
  ASSERT_EQ(session->current_selection().at("A"), "a1");
  ASSERT_TRUE(state->cart_play("a1", "A", tone, 300, sink));
  // The session learns that a1 is on air from this report.
  state->report_status(sink);
  EXPECT_TRUE(session->is_card_playing("a1"));
  // While a1 is on air its list refuses another card. The call itself succeeds and says so in ok.
  EXPECT_FALSE(session->arm_selection("A", "a2", false, board_sink)->ok);

  // At 48 kHz, 3600 frames are 75 ms, so ten passes cover 750 ms, enough for the 0.3 s tone to
  // end.
  for (int pass = 0; pass < 10 && session->is_card_playing("a1"); ++pass) {
    host->render("card-a", 3600);
    state->report_status(sink);
  }
  EXPECT_FALSE(session->is_card_playing("a1"));
  EXPECT_EQ(session->current_selection().at("A"), "a2");
}

TEST_F(BoardOnAir, AListWhoseDeviceChangedTakesANewCard) {
  // Nothing is rendered in this test and the tone lasts 5 s, so only the device change can end the
  // cart.
  ASSERT_TRUE(state->cart_play("a1", "A", tone_file("long.wav", {.seconds = 5.0}), 5000, sink));
  state->report_status(sink);
  ASSERT_TRUE(session->is_card_playing("a1"));

  ASSERT_TRUE(state->set_list_audio_device("A", "virtual:card-b", sink));
  EXPECT_FALSE(session->is_card_playing("a1"));
  EXPECT_EQ(session->current_selection().at("A"), "a2");
  // With a1 off air the list takes a card again, even the one that was just cut off.
  EXPECT_TRUE(session->arm_selection("A", "a1", false, board_sink)->ok);
}

}  // namespace
}  // namespace keltro::playout
