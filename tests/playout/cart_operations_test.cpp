/*
 * Drives the cart commands of a PlayoutState from start to stop: play, stop, fade, pre-load and
 * autocue. A cart is first "starting", while its engine opens or its file decodes, and then held
 * by an engine of its list; a stop has to work in both phases. The commands return a result, and
 * status events go to the sink, partly from the command itself and partly from report_status,
 * which reads the engines. The host's render moves playing time forward, so nothing plays by
 * itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/testing/log_capture.h"
#include "playout_fixture.h"

namespace keltro::playout {
namespace {

using testing::PlayoutTest;

class CartOperations : public PlayoutTest {
 protected:
  void SetUp() override {
    PlayoutTest::SetUp();
    // Five seconds outlast the longest render loop here, 40 passes of 75 ms or 3 s, so this tone
    // does not run out by itself.
    file = tone_file("t.wav", {.seconds = 5.0});
  }
  std::string file;
};

TEST_F(CartOperations, StopReportsOnceWhetherOrNotTheCartPlayed) {
  ASSERT_TRUE(state->cart_play("c1", "L1", file, 5000, events.sink()));
  EXPECT_TRUE(state->is_cart_busy("c1"));
  EXPECT_FALSE(state->is_cart_starting("c1"));
  // A successful play sends no event of its own; playing rows come from report_status.
  EXPECT_TRUE(events.events().empty());

  ASSERT_TRUE(state->cart_stop("c1", events.sink()));
  EXPECT_EQ(events.all<CartStatus>(), std::vector<CartStatus>{stopped_report("c1")});
  EXPECT_FALSE(state->is_cart_busy("c1"));
  // Its engine no longer holds it, so the pump has nothing more to say.
  state->report_status(events.sink());
  EXPECT_EQ(events.events().size(), 1u);

  // An id that was never played is still answered with a stopped report, so a caller waiting for
  // one gets it.
  ASSERT_TRUE(state->cart_stop("never-played", events.sink()));
  EXPECT_EQ(events.stopped("never-played"), 1u);
}

TEST_F(CartOperations, StopAllReportsEveryCartOfEveryEngine) {
  ASSERT_TRUE(state->cart_stop_all(events.sink()));
  EXPECT_TRUE(events.events().empty());

  // c1 and c2 share the engine of L1 and c3 is on that of L2, so one call has to cover several
  // carts and several engines.
  ASSERT_TRUE(state->cart_play("c1", "L1", file, 5000, events.sink()));
  ASSERT_TRUE(state->cart_play("c2", "L1", file, 5000, events.sink()));
  ASSERT_TRUE(state->cart_play("c3", "L2", file, 5000, events.sink()));
  ASSERT_TRUE(state->cart_stop_all(events.sink()));
  for (const char* id : {"c1", "c2", "c3"}) {
    EXPECT_EQ(events.stopped(id), 1u) << id;
    EXPECT_FALSE(state->is_cart_busy(id)) << id;
  }
  EXPECT_EQ(events.events().size(), 3u);
}

TEST_F(CartOperations, FadeReportsAtOnceOnlyACartNoEngineHolds) {
  ASSERT_TRUE(state->cart_fade("nobody", 20.0f, events.sink()));
  EXPECT_EQ(events.all<CartStatus>(), std::vector<CartStatus>{stopped_report("nobody")});
  events.clear();

  ASSERT_TRUE(state->cart_play("c1", "L1", file, 5000, events.sink()));
  ASSERT_TRUE(state->cart_fade("c1", 50.0f, events.sink()));
  ASSERT_TRUE(state->cart_fade("c1", 3.0f, events.sink()));  // already fading: unchanged
  EXPECT_TRUE(events.events().empty());

  // 50 dB/s reaches silence well within 3 s; the engine's own row ends it.
  for (int pass = 0; pass < 40 && events.stopped("c1") == 0; ++pass) {
    // 3600 frames are 75 ms at 48 kHz, so 40 passes give 3 s, in which 50 dB/s comes to 150 dB.
    host->render("card-a", 3600);
    state->report_status(events.sink());
  }
  auto rows = events.statuses("c1");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().state, "stopped");
  // The row that ends a fade comes from the engine and carries the real duration and position.
  EXPECT_EQ(rows.back().duration_ms, 5000u);
  EXPECT_GT(rows.back().position_ms, 0u);
  EXPECT_EQ(events.stopped("c1"), 1u);
  state->report_status(events.sink());
  EXPECT_EQ(events.statuses("c1").size(), rows.size());
}

TEST_F(CartOperations, StopCartsReportsAndAnswersOnlyCartsThatWereLoaded) {
  EXPECT_TRUE(state->stop_carts({}, events.sink()).empty());
  ASSERT_TRUE(state->cart_play("A", "L1", file, 5000, events.sink()));
  ASSERT_TRUE(state->cart_play("C", "L2", file, 5000, events.sink()));
  // B was never loaded, so it is neither reported nor returned, unlike cart_stop, which reports an
  // unknown cart too. The answer keeps the order of the request.
  auto stopped = state->stop_carts({"A", "B", "C"}, events.sink());
  EXPECT_EQ(stopped, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(events.all<CartStatus>(), (std::vector<CartStatus>{stopped_report("A"), stopped_report("C")}));
  EXPECT_FALSE(state->is_cart_busy("A"));
  EXPECT_FALSE(state->is_cart_busy("C"));
}

TEST_F(CartOperations, AStopDuringTheDecodeEndsThePlayAsStopped) {
  core::LogCapture logs;
  // A long file at another rate: decoding and resampling its head takes a while.
  auto slow = tone_file("slow.wav", {.sample_rate = 44100, .seconds = 20.0});
  // Creating the engine beforehand leaves the decode, not the opening of the card, as the slow
  // part of the play.
  ASSERT_TRUE(state->list_engine("L1", events.sink()));
  std::atomic<bool> starting_while_reported{false};
  // Notes whether c1 still counts as starting at the moment a status for it goes out. The flag is
  // atomic because events can arrive on the play's thread.
  events.on_event([&](const PlayoutEvent& event) {
    auto* status = std::get_if<CartStatus>(&event);
    if (status && status->cell_id == "c1") starting_while_reported = state->is_cart_starting("c1");
  });

  bool overtaken = false;
  // Whether a stop lands within the decode is a matter of timing, so up to 20 attempts are made.
  // The stops pass a null sink, so a stopped report for c1 can only come from the play itself.
  for (int attempt = 0; attempt < 20 && !overtaken; ++attempt) {
    events.clear();
    std::atomic<bool> done{false};
    auto play = std::async(std::launch::async, [&] {
      auto result = state->cart_play("c1", "L1", slow, 20000, events.sink());
      done = true;
      return result;
    });
    // Stops of another cart keep reaching the engine while c1 decodes.
    while (!done) EXPECT_TRUE(state->cart_stop("other", nullptr));
    // A play overtaken by a stop is not an error: it returns success and the stopped report tells
    // the outcome.
    ASSERT_TRUE(play.get());
    overtaken = events.stopped("c1") == 1;
    // Clears c1 off the engine in case this attempt did start it, so the next one begins afresh.
    ASSERT_TRUE(state->cart_stop("c1", nullptr));
  }
  ASSERT_TRUE(overtaken);
  EXPECT_TRUE(starting_while_reported);
  EXPECT_FALSE(state->is_cart_starting("c1"));
  EXPECT_GE(logs.count("cart_play: c1 was stopped while decoding — not starting"), 1u);
}

// The list's card opens slowly, so no engine holds the cart yet when the
// stop comes: the start still ends as stopped. A stop of one cart leaves the
// other start alone; stop all reaches both.
TEST_F(CartOperations, AStopWhileTheListsCardIsOpeningEndsThePlayAsStopped) {
  // The four ways to end a cart, each tried while c1 is only starting. stop_carts returns an empty
  // list because c1 is not loaded yet, but the start must still end as stopped.
  const std::function<void()> stops[] = {
      [&] { ASSERT_TRUE(state->cart_stop("c1", events.sink())); },
      [&] { ASSERT_TRUE(state->cart_stop_all(events.sink())); },
      [&] { EXPECT_TRUE(state->stop_carts({"c1"}, events.sink()).empty()); },
      [&] { ASSERT_TRUE(state->cart_fade("c1", 10.0f, events.sink())); },
  };
  // Numbers the passes from 1 once incremented, so it is 2 on the cart_stop_all pass, the only one
  // after which c2 must not be busy.
  int list = 0;
  for (const auto& stop : stops) {
    // Taken before the increment, so the traced number is one below the number in list_id.
    SCOPED_TRACE(list);
    // Lists without an engine yet.
    const std::string list_id = "L" + std::to_string(++list);
    const std::string other_list = "M" + std::to_string(list);
    events.clear();
    // The delay of 200 ms keeps both starts waiting for their cards long enough for the stop to
    // arrive in between.
    host->set_open_delay(std::chrono::milliseconds(200));
    auto play = std::async(std::launch::async, [&] { return state->cart_play("c1", list_id, file, 5000, events.sink()); });
    auto other = std::async(std::launch::async, [&] { return state->cart_play("c2", other_list, file, 5000, events.sink()); });
    // Stopping before c1 is registered as starting would miss the case under test.
    ASSERT_TRUE(testing::eventually([&] { return state->is_cart_starting("c1") && state->is_cart_starting("c2"); }));
    stop();
    ASSERT_TRUE(play.get());
    ASSERT_TRUE(other.get());
    EXPECT_FALSE(state->is_cart_busy("c1"));
    ASSERT_FALSE(events.statuses("c1").empty());
    // Only the last row is compared, so the stop and the ending play may both have reported.
    EXPECT_EQ(events.statuses("c1").back(), stopped_report("c1"));
    // Only stop all reaches the other cart being started.
    EXPECT_EQ(state->is_cart_busy("c2"), list != 2);
    ASSERT_TRUE(state->cart_stop_all(nullptr));
    // A play after the stop is not held back by it.
    host->set_open_delay(std::chrono::milliseconds(0));
    // The stop must apply to the start it met and not linger, or this later play of the same cart
    // would be dropped.
    ASSERT_TRUE(state->cart_play("c1", list_id, file, 5000, events.sink()));
    EXPECT_TRUE(state->is_cart_busy("c1"));
    ASSERT_TRUE(state->cart_stop_all(nullptr));
  }
}

TEST_F(CartOperations, PlayAndPreloadPassOnTheEnginesErrors) {
  auto missing = (dir / "missing.wav").string();
  auto preload = state->preload_track("L1", missing, events.sink());
  ASSERT_FALSE(preload);
  // The stored failure answers the next play of that path at once.
  auto play = state->cart_play("c1", "L1", missing, 1000, events.sink());
  EXPECT_EQ(test::error_text(play), preload.error());
  EXPECT_FALSE(state->is_cart_busy("c1"));

  // Sixteen carts take every player slot of the engine for L2, so the next new cart is refused.
  // slot3 already has a slot and can therefore start again.
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(state->cart_play("slot" + std::to_string(i), "L2", file, 5000, events.sink()));
  }
  EXPECT_EQ(test::error_text(state->cart_play("one-too-many", "L2", file, 5000, events.sink())),
            "no player slot available");
  // A cart already on the engine starts again from its beginning.
  EXPECT_TRUE(state->cart_play("slot3", "L2", file, 5000, events.sink()));
  // Pre-loading takes no player slot, so it works on a full engine.
  EXPECT_TRUE(state->preload_track("L2", file, events.sink()));
  EXPECT_TRUE(state->drop_preloaded_tracks({file, missing}));
}

// A WAV header claiming hundreds of MHz: play and pre-load answer a text,
// and the engine goes on playing other files.
TEST_F(CartOperations, AFileClaimingAnAbsurdRateIsRefusedByPlayAndPreload) {
  const std::string absurd = tone_file("absurd.wav", {.seconds = 1.0});
  std::string bytes = test::read_text(absurd);
  // Bytes 24 to 27 of a WAV header hold the sample rate, lowest byte first: 600000000 is
  // 0x23C34600 and is written as 00 46 C3 23.
  for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<char>(600000000u >> (8 * i));
  test::write_text(absurd, bytes);
  const std::string expected = absurd + ": unsupported sample rate 600000000 Hz";

  EXPECT_EQ(test::error_text(state->preload_track("L1", absurd, events.sink())), expected);
  // Drops the stored failure, so that the play has to examine the file itself and not repeat the
  // answer of the pre-load.
  EXPECT_TRUE(state->drop_preloaded_tracks({absurd}));
  EXPECT_EQ(test::error_text(state->cart_play("c1", "L1", absurd, 1000, events.sink())), expected);
  EXPECT_FALSE(state->is_cart_busy("c1"));
  EXPECT_TRUE(state->cart_play("c2", "L1", file, 5000, events.sink()));
}

TEST_F(CartOperations, AutocueInForceFollowsItsSettings) {
  EXPECT_EQ(state->autocue_threshold(), std::nullopt);
  EXPECT_EQ(state->autocue_settings().value(), (AutocueSettings{false, -60.0f}));

  struct Case {
    float threshold;
    bool accepted;
  };
  // Both limits are accepted. NAN must be refused as well, although it compares false with either
  // limit.
  const Case cases[] = {{-40.0f, true},  {-70.0f, true},  {-39.5f, false},
                        {-70.5f, false}, {NAN, false},    {INFINITY, false}};
  for (const Case& c : cases) {
    auto set = state->set_autocue_settings({true, c.threshold});
    EXPECT_EQ(set.has_value(), c.accepted) << c.threshold;
    if (!c.accepted) {
      EXPECT_EQ(set.error(), "autocue level must be between -70 and -40 dB");
    }
  }
  // The four refused values came after -70, so the last accepted one is still in force and stored.
  EXPECT_EQ(state->autocue_threshold(), -70.0f);
  EXPECT_EQ(load_autocue_settings(), (AutocueSettings{true, -70.0f}));
  // Switching autocue off leaves no threshold in force, but the level of -50 is still kept in the
  // settings.
  ASSERT_TRUE(state->set_autocue_settings({false, -50.0f}));
  EXPECT_EQ(state->autocue_threshold(), std::nullopt);

  // A new state takes the stored settings; a file of another kind refuses.
  EXPECT_EQ(PlayoutState::create(host)->autocue_settings().value(), (AutocueSettings{false, -50.0f}));
  // The file is no longer an object, so the save fails and the state must keep what it had.
  write_settings_text("[]");
  EXPECT_EQ(test::error_text(state->set_autocue_settings({true, -45.0f})), "settings.json is not an object");
  EXPECT_EQ(state->autocue_settings().value(), (AutocueSettings{false, -50.0f}));
}

TEST_F(CartOperations, AutocueSkipsTheLeadingSilenceOfAStart) {
  auto late = tone_file("late.wav", {.seconds = 1.0, .amplitude = 0.5, .lead_silence = 1.0});
  ASSERT_TRUE(state->set_autocue_settings({true, -50.0f}));
  ASSERT_TRUE(state->cart_play("c1", "L1", late, 2000, events.sink()));
  // The file opens with a full second of silence, so a peak this early shows that the start was
  // moved to the tone, whose amplitude is 0.5.
  auto heard = render("card-a", 2400);  // the first 50 ms
  EXPECT_GT(test::peak(heard), 0.3f);
}

}  // namespace
}  // namespace keltro::playout
