// A list whose sound card goes away while it plays: its carts end reported,
// the next play opens the card again or falls back to the default, and a card
// that returns is used again.

#include <gtest/gtest.h>

#include "core/testing/log_capture.h"
#include "playout_fixture.h"

namespace keltro::playout {
namespace {

using testing::PlayoutTest;

class LostDevice : public PlayoutTest {
 protected:
  void SetUp() override {
    PlayoutTest::SetUp();
    store_device("L1", "virtual:card-b");
    file = tone_file("t.wav", {.seconds = 5.0});
  }
  std::string file;
};

TEST_F(LostDevice, CartsOnAVanishedCardEndReportedAndTheListPlaysAgain) {
  for (bool pump : {true, false}) {
    SCOPED_TRACE(pump ? "noticed by the status pump" : "noticed by the next play");
    core::LogCapture logs;
    ASSERT_TRUE(state->cart_play("c1", "L1", file, 5000, events.sink()));
    ASSERT_TRUE(state->cart_play("c2", "L1", file, 5000, events.sink()));
    ASSERT_TRUE(state->cart_fade("c2", 3.0f, events.sink()));
    host->render("card-b", 480);
    events.clear();

    ASSERT_EQ(host->remove_device("card-b"), 1u);
    EXPECT_EQ(logs.count("audio output stream error: device removed"), 1u);
    if (pump) {
      state->report_status(events.sink());
      EXPECT_EQ(events.stopped("c1"), 1u);
      EXPECT_EQ(events.stopped("c2"), 1u);
      EXPECT_TRUE(logs.contains(spdlog::level::info, "keltro_playout", "list L1 lost its output device — stopped c1"));
      EXPECT_TRUE(state->engines_snapshot().value().empty());
      EXPECT_FALSE(state->is_cart_busy("c1"));
    }

    // The next play finds the card missing and plays out of the default.
    ASSERT_TRUE(state->cart_play("c3", "L1", file, 5000, events.sink()));
    EXPECT_EQ(events.stopped("c1"), 1u);
    EXPECT_EQ(events.stopped("c2"), 1u);
    EXPECT_EQ(events.stopped("c3"), 0u);
    EXPECT_EQ(events.all<PlayoutFallback>(),
              (std::vector<PlayoutFallback>{{"L1", "virtual:card-b", "Card A"}}));
    EXPECT_GT(test::peak(render("card-a", 960)), 0.1f);

    // The card comes back under its id: the list's next play is heard on it
    // once nothing plays on the default any more.
    host->add_device(audio::stereo_device("card-b", "Card B"));
    ASSERT_TRUE(state->cart_play("c4", "L1", file, 5000, events.sink()));
    EXPECT_EQ(host->streams_built("card-b"), pump ? 1u : 2u) << "c3 still plays out of the default";
    ASSERT_TRUE(state->cart_stop_all(events.sink()));
    ASSERT_TRUE(state->cart_play("c5", "L1", file, 5000, events.sink()));
    EXPECT_EQ(host->streams_built("card-b"), pump ? 2u : 3u);
    EXPECT_GT(test::peak(render("card-b", 960)), 0.1f);
    EXPECT_TRUE(testing::eventually([&] { return host->open_streams("card-a") == 0; }));
    ASSERT_TRUE(state->cart_stop_all(events.sink()));
    events.clear();
  }
}

}  // namespace
}  // namespace keltro::playout
