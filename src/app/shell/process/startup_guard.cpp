/*
 * Lets one process per lock file run as the owner, using flock on a file that stays on disk. A
 * start that finds the lock taken alternates between trying the lock and calling hand_over until
 * one succeeds or the time limit passes.
 */
#include "app/shell/process/startup_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

namespace keltro::shell {

std::filesystem::path guard_lock_path(const std::filesystem::path& runtime_dir,
                                      std::string_view identifier) {
  return runtime_dir / fmt::format("{}-startup-guard.lock", identifier);
}

namespace {

bool try_lock(int fd) {
  // LOCK_NB makes a taken lock fail at once; an interrupted call is simply repeated.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

GuardOutcome acquire_startup_guard(const std::filesystem::path& lock_path,
                                   const std::function<bool()>& hand_over, GuardTiming timing) {
  // O_CLOEXEC: no child (a browser, xdg-open, an installer) may keep the lock.
  core::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return {GuardOutcome::Kind::unguarded, {}};
  if (try_lock(fd.get())) return {GuardOutcome::Kind::owner, std::move(fd)};

  auto deadline = std::chrono::steady_clock::now() + timing.limit;
  for (;;) {
    if (try_lock(fd.get())) return {GuardOutcome::Kind::owner, std::move(fd)};
    // The lock is tried before this in each round, so an owner that has just ended is replaced
    // rather than contacted.
    if (hand_over()) return {GuardOutcome::Kind::handed_over, {}};
    if (std::chrono::steady_clock::now() >= deadline) return {GuardOutcome::Kind::timed_out, {}};
    std::this_thread::sleep_for(timing.poll);
  }
}

}  // namespace keltro::shell
