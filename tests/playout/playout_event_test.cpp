/*
 * Checks the names playout events carry to the front end, and that a sink which throws or is null
 * does no harm to the code that sends.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "playout/playout_event.h"

namespace keltro::playout {
namespace {

// The payloads are written by the command layer (app/events).
TEST(PlayoutEvent, NamesAsTheFrontEndReceivesThem) {
  EXPECT_EQ(event_name(CartStatus{"c1", "playing", 1500, 30000, -6.5f, -125.0f}), "cart-status");
  EXPECT_EQ(event_name(stopped_report("c2")), "cart-status");
  EXPECT_EQ(event_name(PlayoutFallback{"L1", "pulse:gone", "Speakers"}), "playout-fallback");
  EXPECT_EQ(event_name(Volume{"L2", 17, 0.5f}), "volume");
  EXPECT_EQ(event_name(RemotePlay{"c3", std::nullopt}), "remote-play");
}

TEST(PlayoutEvent, SendingNeverFailsTheSender) {
  int calls = 0;
  auto throwing = make_playout_event_sink([&](PlayoutEvent) {
    ++calls;
    throw std::runtime_error("front-end gone");
  });
  send_event(throwing, stopped_report("c1"));
  // A null sink is skipped, so the count stays at the one call of the throwing sink, whose
  // exception send_event had swallowed.
  send_event(nullptr, stopped_report("c1"));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace keltro::playout
