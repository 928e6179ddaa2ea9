#pragma once
// When remote list levels are applied and stored, and when the fader tree is
// pushed: a list's level at most every 33 ms, its store once the client has
// been quiet on it for 400 ms, the tree at most every 60 ms after a change.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keltro::remote {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::milliseconds kLevelApplyInterval{33};
inline constexpr std::chrono::milliseconds kLevelQuietPeriod{400};
inline constexpr std::chrono::milliseconds kFaderPushInterval{60};

// What one pass of the thread "control-api" has to do.
struct DueWork {
  std::vector<std::pair<std::string, float>> apply;       // list id, gain
  std::vector<std::pair<std::string, SteadyTime>> store;  // list id, its last remote level's arrival
  std::optional<SteadyTime> next_wake;
  bool push = false;

  bool empty() const { return apply.empty() && store.empty() && !push; }
};

struct LevelScheduler {
  std::optional<SteadyTime> last_push;
  std::map<std::string, float> pending;          // newest level per list, not yet applied
  std::map<std::string, SteadyTime> last_applied;
  std::map<std::string, SteadyTime> last_set;    // removed when the list's level is stored
  bool push_request = false;
  // The program is closing: every list's level is stored without waiting
  // for its quiet period.
  bool store_now = false;

  // A remote level arrived: it replaces one still pending.
  void set_level(const std::string& list_id, float gain, SteadyTime now);
  // Takes what is due at `now` out of the schedule.
  DueWork due(SteadyTime now);
};

}  // namespace keltro::remote
