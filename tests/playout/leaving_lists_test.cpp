// The engines of lists that left the board: closed once their carts have
// ended, also when a play or a pre-load for such a list comes after it left.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/testing/log_capture.h"
#include "playout_fixture.h"

namespace keltro::playout {
namespace {

using namespace std::chrono_literals;

class LeavingLists : public testing::PlayoutTest {
 protected:
  void SetUp() override {
    PlayoutTest::SetUp();
    file = tone_file("t.wav", {.seconds = 0.2, .amplitude = 0.2});
    state->keep_board_lists({"L1", "L2"});
  }
  // Renders the card until every cart on it has ended and been reported.
  void play_out(const std::string& device, const std::string& cart) {
    ASSERT_TRUE(testing::eventually([&] {
      host->render(device, 4800);
      state->report_status(events.sink());
      return events.stopped(cart) == 1;
    }));
    state->report_status(events.sink());
  }
  // Log lines that mention the text.
  std::size_t mentions(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& record : logs.records()) n += record.message.find(text) != std::string::npos;
    return n;
  }
  std::string file;
  core::LogCapture logs;
};

TEST_F(LeavingLists, APlayAfterItsListLeftPlaysAndItsCardClosesOnceTheCartEnds) {
  store_device("L2", "virtual:card-b");
  state->keep_board_lists({"L1"});

  ASSERT_TRUE(state->cart_play("c1", "L2", file, 200, events.sink()));
  EXPECT_TRUE(logs.contains(spdlog::level::info, "keltro_playout",
                            "list L2 is no longer on the board — its audio output closes once its carts have ended"));
  EXPECT_EQ(host->open_streams("card-b"), 1u);
  // A second play for it uses the same engine.
  ASSERT_TRUE(state->cart_play("c2", "L2", file, 200, events.sink()));
  EXPECT_EQ(host->streams_built("card-b"), 1u);
  EXPECT_GT(test::peak(render("card-b", 960)), 0.1f);

  play_out("card-b", "c1");
  play_out("card-b", "c2");
  EXPECT_TRUE(testing::eventually([&] { return host->open_streams("card-b") == 0; }));
  EXPECT_TRUE(logs.contains(spdlog::level::info, "keltro_playout", "list L2 left the board: its audio output is closed"));
  EXPECT_EQ(mentions("re-routed"), 0u);
  EXPECT_TRUE(state->engines_snapshot().value().empty());

  // A pre-load opens it for nothing on air: closed at the next status pass.
  ASSERT_TRUE(state->preload_track("L2", file, events.sink()));
  EXPECT_EQ(host->open_streams("card-b"), 1u);
  state->report_status(events.sink());
  EXPECT_TRUE(testing::eventually([&] { return host->open_streams("card-b") == 0; }));

  // Back on the board, the list keeps its engine again.
  state->keep_board_lists({"L1", "L2"});
  ASSERT_TRUE(state->cart_play("c3", "L2", file, 200, events.sink()));
  state->report_status(events.sink());
  EXPECT_EQ(host->open_streams("card-b"), 1u);
  play_out("card-b", "c3");
  EXPECT_EQ(host->open_streams("card-b"), 1u);
}

TEST_F(LeavingLists, APlayInFlightWhenItsListLeavesStaysOnAirUntilItEnds) {
  store_device("L2", "virtual:card-b");
  host->set_open_delay(300ms);
  auto playing = std::async(std::launch::async, [&] { return state->cart_play("c1", "L2", file, 200, events.sink()); });
  ASSERT_TRUE(testing::eventually([&] { return host->opens_begun() == 1; }));
  state->keep_board_lists({"L1"});
  ASSERT_TRUE(playing.get());
  // Not taken off as if its list had moved to another card: it plays out.
  EXPECT_EQ(events.stopped("c1"), 0u);
  EXPECT_EQ(mentions("re-routed"), 0u);
  EXPECT_GT(test::peak(render("card-b", 960)), 0.1f);
  play_out("card-b", "c1");
  EXPECT_TRUE(testing::eventually([&] { return host->open_streams("card-b") == 0; }));
  EXPECT_TRUE(logs.contains(spdlog::level::info, "keltro_playout", "list L2 left the board: its audio output is closed"));
}

TEST_F(LeavingLists, AnEngineHeldByAPlayIsNotClosedUnderIt) {
  auto engine = state->list_engine("L2", events.sink()).value();
  state->keep_board_lists({"L1"});
  // A play holds the engine (its file is being decoded): nothing on air yet,
  // but the engine stays.
  state->report_status(events.sink());
  EXPECT_EQ(host->open_streams("card-a"), 1u);
  engine.reset();
  state->report_status(events.sink());
  EXPECT_TRUE(testing::eventually([&] { return host->open_streams("card-a") == 0; }));
}

}  // namespace
}  // namespace keltro::playout
