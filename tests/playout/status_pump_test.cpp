/*
 * Checks that a status pass sends one row per playing cart and a single "stopped" row when a cart
 * ends. The first test drives the manual clock and calls report_status itself, so its row counts
 * are exact. The second lets status_pump_loop run on a thread against a real-time host, where only
 * the first and last rows and the single end are certain.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "playout_fixture.h"

namespace keltro::playout {
namespace {

using testing::PlayoutTest;

class StatusPump : public PlayoutTest {};

TEST_F(StatusPump, ReportsEveryPlayingCartAndEachEndExactlyOnce) {
  state->report_status(events.sink());
  EXPECT_TRUE(events.events().empty());

  host->add_device(audio::stereo_device("card-c", "Card C"));
  store_device("L2", "virtual:card-b");
  store_device("L3", "virtual:card-c");
  auto short_tone = tone_file("short.wav", {.seconds = 0.3});
  auto long_tone = tone_file("long.wav", {.seconds = 5.0});
  ASSERT_TRUE(state->cart_play("c1", "L1", short_tone, 300, events.sink()));
  ASSERT_TRUE(state->cart_play("c2", "L2", long_tone, 5000, events.sink()));
  ASSERT_TRUE(state->cart_play("c3", "L3", long_tone, 5000, events.sink()));

  // Three engines, one cart each: three rows a pass.
  state->report_status(events.sink());
  EXPECT_EQ(events.all<CartStatus>().size(), 3u);

  // Ten passes of 75 ms make 750 ms, well past the 300 ms of c1, so later passes would show up a
  // second "stopped" row.
  for (int pass = 0; pass < 10; ++pass) {
    for (const char* card : {"card-a", "card-b", "card-c"}) host->render(card, 3600);  // 75 ms
    state->report_status(events.sink());
  }
  auto rows = events.statuses("c1");
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(events.stopped("c1"), 1u);
  EXPECT_EQ(rows.back().state, "stopped");
  EXPECT_EQ(rows.back().duration_ms, 300u);
  EXPECT_GE(rows.back().position_ms, 290u);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    EXPECT_EQ(rows[i].state, "playing");
    if (i > 0) {
      EXPECT_GE(rows[i].position_ms, rows[i - 1].position_ms);
    }
  }
  EXPECT_GT(rows[1].level_l, -20.0f);  // a -6 dBFS tone is metered
  // One row from the first report and one from each of the ten passes; cart_play itself sends
  // none.
  EXPECT_EQ(events.statuses("c2").size(), 11u);
  EXPECT_EQ(events.stopped("c2"), 0u);
}

TEST_F(StatusPump, TheThreadReportsARealTimeCartToItsEnd) {
  // The fixture's host has a manual clock and would never move without render calls, so this test
  // builds its own.
  auto real_host = std::make_shared<audio::VirtualHost>(audio::VirtualClock::RealTime);
  real_host->add_device(audio::stereo_device("card-a", "Card A"));
  real_host->set_default("card-a");
  auto real = PlayoutState::create(real_host);
  std::atomic<bool> stop{false};
  auto sink = events.sink();
  std::thread pump([&] { status_pump_loop(real, sink, &stop); });

  ASSERT_TRUE(real->cart_play("c1", "L1", tone_file("t.wav", {.seconds = 0.4}), 400, sink));
  EXPECT_TRUE(testing::eventually([&] { return events.stopped("c1") == 1; }));
  // Joined before the rows are read, so that the counts are final.
  stop = true;
  pump.join();
  auto rows = events.statuses("c1");
  EXPECT_EQ(rows.front().state, "playing");
  EXPECT_EQ(events.stopped("c1"), 1u);
  EXPECT_EQ(rows.back().state, "stopped");
}

}  // namespace
}  // namespace keltro::playout
