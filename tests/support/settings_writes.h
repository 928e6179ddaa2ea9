#pragma once
// Counts the saves of settings.json as they happen: every save creates a
// temporary beside it and renames it onto it, so each one is exactly one
// IN_MOVED_TO of that name in the data folder. The creations are watched
// too: the kernel merges identical events that follow each other unread,
// and a creation always stands between two renames.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

namespace keltro::test {

class SettingsWrites {
 public:
  explicit SettingsWrites(const std::filesystem::path& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) std::abort();
  }
  ~SettingsWrites() { ::close(fd_); }
  SettingsWrites(const SettingsWrites&) = delete;
  SettingsWrites& operator=(const SettingsWrites&) = delete;

  // The saves seen since the last take.
  int take() {
    collect(std::chrono::milliseconds(0));
    return std::exchange(seen_, 0);
  }
  // Waits until `count` saves were seen since the last take (or the limit
  // passed), then takes them.
  int wait_for(int count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (seen_ < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      collect(left);
    }
    return take();
  }

 private:
  void collect(std::chrono::milliseconds wait) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_MOVED_TO) && event->len > 0 && std::string(event->name) == "settings.json") ++seen_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int fd_;
  int seen_ = 0;
};

}  // namespace keltro::test
