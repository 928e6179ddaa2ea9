#pragma once
// The start-up guard: a lock file "{identifier}-startup-guard.lock" in the
// runtime folder, held with flock for the life of the process. A second start
// polls every 25 ms for up to 5 s: when the lock becomes free it runs as the
// owner; when the running instance answers on its hand-over socket it hands
// its command line over and ends with 0; else it ends with 4.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/settings/file_io.h"

namespace keltro::shell {

inline constexpr int kExitHandedOver = 0;
inline constexpr int kExitGuardTimeout = 4;

struct GuardTiming {
  std::chrono::milliseconds poll{25};
  std::chrono::milliseconds limit{5000};
};

struct GuardOutcome {
  enum class Kind { owner, unguarded, handed_over, timed_out };
  Kind kind = Kind::unguarded;
  core::UniqueFd lock;  // held while the process runs (owner only)
};

std::filesystem::path guard_lock_path(const std::filesystem::path& runtime_dir,
                                      std::string_view identifier);

// Takes the guard. `hand_over` tries to reach the running instance and hands
// the command line over; it answers whether the instance was found.
GuardOutcome acquire_startup_guard(const std::filesystem::path& lock_path,
                                   const std::function<bool()>& hand_over,
                                   GuardTiming timing = {});

}  // namespace keltro::shell
