/*
 * Feeds a LevelScheduler hand-made time points, so no test sleeps or reads a clock. Each test puts
 * in levels or a push request, calls due() for a chosen instant, and checks what falls due then
 * and when to wake next. What a pass hands out is used up, so the order of the due() calls
 * matters.
 */
#include "remote/hub/level_scheduler.h"

#include <gtest/gtest.h>

namespace keltro::remote {
namespace {

using namespace std::chrono_literals;
using Apply = std::vector<std::pair<std::string, float>>;

struct LevelSchedulerTest : ::testing::Test {
  LevelScheduler scheduler;
  // An hour past the epoch, so a default SteadyTime lies far outside the limits tested here.
  SteadyTime t0 = SteadyTime{} + 1h;
};

TEST_F(LevelSchedulerTest, ALevelIsAppliedAtMostEvery33MsAndALaterOneReplacesAPendingOne) {
  scheduler.set_level("a", 0.5f, t0);
  EXPECT_EQ(scheduler.due(t0).apply, (Apply{{"a", 0.5f}}));
  scheduler.set_level("a", 0.6f, t0 + 10ms);
  scheduler.set_level("a", 0.7f, t0 + 20ms);
  auto early = scheduler.due(t0 + 20ms);
  EXPECT_TRUE(early.apply.empty());
  // 0.5 went out at t0, so the next level waits for t0 + 33ms; 0.6 is never applied.
  EXPECT_EQ(early.next_wake, t0 + 33ms);
  EXPECT_EQ(scheduler.due(t0 + 33ms).apply, (Apply{{"a", 0.7f}}));
  // Another list is timed on its own.
  scheduler.set_level("b", 0.1f, t0 + 34ms);
  EXPECT_EQ(scheduler.due(t0 + 34ms).apply, (Apply{{"b", 0.1f}}));
}

TEST_F(LevelSchedulerTest, AListIsStoredOnceAfter400MsOfQuietWithItsLastArrival) {
  scheduler.set_level("a", 0.5f, t0);
  scheduler.due(t0);
  scheduler.set_level("a", 0.6f, t0 + 100ms);
  auto applied = scheduler.due(t0 + 100ms);
  // Quiet counts from the last arrival: 100 + 400 = 500 ms.
  EXPECT_EQ(applied.next_wake, t0 + 500ms);
  EXPECT_TRUE(scheduler.due(t0 + 499ms).store.empty());
  auto quiet = scheduler.due(t0 + 500ms);
  ASSERT_EQ(quiet.store.size(), 1u);
  EXPECT_EQ(quiet.store[0], (std::pair<std::string, SteadyTime>{"a", t0 + 100ms}));
  EXPECT_TRUE(scheduler.due(t0 + 2s).empty());
  EXPECT_FALSE(scheduler.due(t0 + 2s).next_wake);  // nothing left to wake for
}

TEST_F(LevelSchedulerTest, ALateLevelIsAppliedAndThenStoredInOnePass) {
  scheduler.set_level("a", 0.5f, t0);
  scheduler.due(t0);
  scheduler.set_level("a", 0.6f, t0 + 10ms);
  // 10 + 400 = 410 ms, so both limits have passed.
  auto late = scheduler.due(t0 + 410ms);
  EXPECT_EQ(late.apply, (Apply{{"a", 0.6f}}));
  ASSERT_EQ(late.store.size(), 1u);
  EXPECT_TRUE(scheduler.due(t0 + 411ms).empty());
}

TEST_F(LevelSchedulerTest, PushesAtMostEvery60Ms) {
  scheduler.push_request = true;
  EXPECT_TRUE(scheduler.due(t0).push);
  scheduler.push_request = true;
  auto soon = scheduler.due(t0 + 20ms);
  EXPECT_FALSE(soon.push);
  // The held request stays pending and goes out at 60 ms without being set again.
  EXPECT_EQ(soon.next_wake, t0 + 60ms);
  EXPECT_TRUE(scheduler.due(t0 + 60ms).push);
  EXPECT_FALSE(scheduler.due(t0 + 200ms).push);
}

}  // namespace
}  // namespace keltro::remote
