// Live controls never wait for settings.json or for another list's device:
// fader moves, stored levels and plays answer and take effect while a write
// of the settings is held at a gate, and while another list's card opens.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>

#include "core/testing/write_gate.h"
#include "playout_fixture.h"

namespace keltro::playout {
namespace {

using namespace std::chrono_literals;

class LiveControlsConcurrency : public testing::PlayoutTest {
 protected:
  void SetUp() override {
    host->add_device(audio::stereo_device("card-c", "Card C"));
    PlayoutTest::SetUp();
    file = tone_file("t.wav", {.seconds = 2.0, .amplitude = 0.2});
  }
  // The peak a device plays once the level ramps have settled.
  float settled_peak(const std::string& device) {
    host->render(device, 4800);
    return test::peak(render(device, 4800));
  }
  std::string file;
};

TEST_F(LiveControlsConcurrency, FaderMovesAndPlaysGoOnWhileAStoredLevelWaitsForItsWrite) {
  store_device("L2", "virtual:card-b");
  store_device("L3", "virtual:card-c");
  store_volume("L2", 0.5f);
  ASSERT_TRUE(state->cart_play("c1", "L1", file, 2000, events.sink()));
  auto l1 = state->list_engine("L1", events.sink()).value();

  core::WriteGate gate("settings.json");
  // A stored level waits for its write, held at the gate: nothing of it is
  // in force before the file holds it.
  auto stored = std::async(std::launch::async, [&] { return state->set_list_volume("L1", 2.0f, true, events.sink()); });
  ASSERT_TRUE(gate.wait_until_held());
  EXPECT_EQ(stored.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(l1->master_gain(), 1.0f);

  // Meanwhile every live control answers and takes effect: drags, first
  // plays on lists whose engines open now at their stored level, a fade
  // and a stop.
  ASSERT_TRUE(state->set_list_volume("L1", 0.7f, false, events.sink()));
  EXPECT_EQ(l1->master_gain(), 0.7f);
  EXPECT_NEAR(settled_peak("card-a"), 0.14f, 0.01f);
  ASSERT_TRUE(state->cart_play("c2", "L2", file, 2000, events.sink()));
  ASSERT_TRUE(state->cart_play("c3", "L3", file, 2000, events.sink()));
  EXPECT_NEAR(settled_peak("card-b"), 0.1f, 0.01f);
  EXPECT_NEAR(settled_peak("card-c"), 0.2f, 0.01f);
  ASSERT_TRUE(state->cart_fade("c2", 60.0f, events.sink()));
  ASSERT_TRUE(state->cart_stop("c3", events.sink()));
  EXPECT_EQ(events.stopped("c3"), 1u);
  // All of it while the stored level's write is still held.
  EXPECT_EQ(gate.held(), 1u);
  EXPECT_EQ(stored.wait_for(0s), std::future_status::timeout);

  gate.open();
  ASSERT_TRUE(stored.get());
  // The fader moved after the level was asked to be stored: the newer level
  // stays in force, the stored one is in the file, and no Volume went out
  // for it.
  EXPECT_EQ(l1->master_gain(), 0.7f);
  EXPECT_EQ(events.all<Volume>().size(), 1u);
  EXPECT_EQ(load_audio_settings().list_volumes, (std::map<std::string, float>{{"L1", 2.0f}, {"L2", 0.5f}}));
  EXPECT_EQ(load_audio_settings(), state->audio_settings().current().value());
  // With nothing moved meanwhile, a stored level is applied once written.
  ASSERT_TRUE(state->set_list_volume("L1", 1.5f, true, events.sink()));
  EXPECT_EQ(l1->master_gain(), 1.5f);
  EXPECT_EQ(events.all<Volume>().size(), 2u);
}

TEST_F(LiveControlsConcurrency, AFirstPlayDoesNotWaitForAnotherListsSlowCard) {
  store_device("L2", "virtual:card-b");
  host->set_open_delay(3s);
  auto slow = std::async(std::launch::async, [&] { return state->cart_play("c1", "L1", file, 2000, events.sink()); });
  ASSERT_TRUE(testing::eventually([&] { return host->opens_begun() == 1; }));
  host->set_open_delay(0ms);

  ASSERT_TRUE(state->cart_play("c2", "L2", file, 2000, events.sink()));
  // L1's card was still opening when L2's play answered.
  EXPECT_TRUE(state->is_cart_starting("c1"));
  EXPECT_GT(settled_peak("card-b"), 0.1f);
  ASSERT_TRUE(slow.get());
  EXPECT_GT(settled_peak("card-a"), 0.1f);
}

}  // namespace
}  // namespace keltro::playout
