/*
 * Builds file names from UTC times and puts files under names not yet taken. place_at_free_stamp
 * does not look whether a name is free: it relies on its `place` callback to fail with EEXIST.
 * rename_no_replace reports a taken target in just that way, so it can serve as the last step of
 * such a callback.
 */
#include "core/platform/utc_stamp.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>

#include <fmt/format.h>

namespace keltro::core {

std::string utc_file_stamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto since_epoch = duration_cast<milliseconds>(time.time_since_epoch());
  if (since_epoch.count() < 0) since_epoch = milliseconds(0);
  sys_time<milliseconds> at(since_epoch);
  // For 86461042 ms the day is 1970-01-02 and 61042 ms remain, which gives
  // 1970-01-02T00-01-01-042Z.
  auto day = floor<days>(at);
  year_month_day date(day);
  hh_mm_ss<milliseconds> clock_time(at - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock_time.hours().count(), clock_time.minutes().count(), clock_time.seconds().count(),
                     clock_time.subseconds().count());
}

std::expected<std::filesystem::path, FileError> place_at_free_stamp(
    const std::filesystem::path& folder, std::chrono::system_clock::time_point time,
    const std::function<std::string(const std::string& stamp)>& name_for,
    const std::function<std::expected<void, FileError>(const std::filesystem::path&)>& place) {
  // The attempts add 0 to 9999 ms, so the stamp used can lie up to 9.999 s after `time`.
  constexpr int kAttempts = 10000;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto path = folder / name_for(utc_file_stamp(time + std::chrono::milliseconds(attempt)));
    auto placed = place(path);
    if (placed) return path;
    if (placed.error().error != EEXIST) return std::unexpected(std::move(placed.error()));
  }
  return std::unexpected(FileError{EEXIST, system_description(EEXIST)});
}

std::expected<void, FileError> rename_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) {
  // The kernel checks and renames in one step; a separate test for existence would leave a gap in
  // which another process could create the target.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(FileError{errno, system_description(errno)});
  }
  return {};
}

}  // namespace keltro::core
