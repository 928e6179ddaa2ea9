/*
 * Paces remote levels and pushes. set_level only records a gain and its arrival; due moves what
 * has waited long enough into a DueWork, with next_wake the earliest time at which something left
 * behind falls due. Nothing here locks, so callers have to hold one mutex around both.
 */
#include "remote/hub/level_scheduler.h"

namespace keltro::remote {
namespace {

void lower(std::optional<SteadyTime>& wake, SteadyTime at) {
  if (!wake || at < *wake) wake = at;
}

}  // namespace

void LevelScheduler::set_level(const std::string& list_id, float gain, SteadyTime now) {
  pending[list_id] = gain;
  last_set[list_id] = now;
}

// With levels for one list at 0, 10 and 20 ms, the first is applied at once, the second never, the
// third at 33 ms, and the store comes at 420 ms.
DueWork LevelScheduler::due(SteadyTime now) {
  DueWork work;
  for (auto it = pending.begin(); it != pending.end();) {
    auto applied = last_applied.find(it->first);
    if (applied != last_applied.end() && now < applied->second + kLevelApplyInterval) {
      lower(work.next_wake, applied->second + kLevelApplyInterval);
      ++it;
      continue;
    }
    last_applied[it->first] = now;
    work.apply.emplace_back(it->first, it->second);
    it = pending.erase(it);
  }
  for (auto it = last_set.begin(); it != last_set.end();) {
    if (!store_now && now < it->second + kLevelQuietPeriod) {
      lower(work.next_wake, it->second + kLevelQuietPeriod);
      ++it;
    } else if (pending.contains(it->first)) {
      ++it;  // applied first, stored in a later pass
    } else {
      work.store.emplace_back(it->first, it->second);
      it = last_set.erase(it);
    }
  }
  if (push_request) {
    if (!last_push || now >= *last_push + kFaderPushInterval) {
      work.push = true;
      last_push = now;
      push_request = false;
    } else {
      lower(work.next_wake, *last_push + kFaderPushInterval);
    }
  }
  return work;
}

}  // namespace keltro::remote
