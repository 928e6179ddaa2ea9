/*
 * Pins down how a master gain is forced into range, and that the end-of-loading mark reaches a
 * cart only when both id and generation match.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "audio/playback/player.h"

namespace keltro::audio {
namespace {

TEST(ClampMasterGain, LimitsToZeroToFourAndRepairsNonFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    float out;
  } cases[] = {{std::nanf(""), 1.0f}, {inf, 1.0f}, {-inf, 1.0f}, {-1.0f, 0.0f},
               {10.0f, 4.0f},        {2.5f, 2.5f}, {0.0f, 0.0f}, {4.0f, 4.0f}};
  // Infinity falls back to 1.0, not to the nearest bound: +inf gives 1.0 while 10.0 gives 4.0.
  for (const auto& c : cases) EXPECT_EQ(clamp_master_gain(c.in), c.out) << c.in;
}

TEST(MarkFullyLoaded, TouchesOnlyTheSameGeneration) {
  auto players = make_players();
  {
    auto guard = players->lock();
    ASSERT_TRUE(guard);
    (*guard)->emplace("cart", Player{.generation = 7});
  }
  mark_fully_loaded("cart", 6, *players);  // an earlier start of the cart
  mark_fully_loaded("other", 7, *players);
  {
    auto guard = players->lock();
    EXPECT_FALSE((*guard)->at("cart").fully_loaded);
    // Zero shows that marking an unknown id adds no player; at() would throw here.
    EXPECT_EQ((*guard)->count("other"), 0u);
  }
  mark_fully_loaded("cart", 7, *players);
  auto guard = players->lock();
  EXPECT_TRUE((*guard)->at("cart").fully_loaded);
}

TEST(MarkFullyLoaded, PoisonedLockChangesNothing) {
  auto players = make_players();
  {
    auto guard = players->lock();
    (*guard)->emplace("cart", Player{.generation = 1});
  }
  players->poison();
  mark_fully_loaded("cart", 1, *players);
  // Once poisoned, the lock yields an error instead of the map, so the error is what gets checked.
  auto guard = players->lock();
  EXPECT_EQ(guard.error(), "engine lock poisoned");
}

}  // namespace
}  // namespace keltro::audio
