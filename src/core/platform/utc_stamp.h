#pragma once
// UTC time stamps for file names ("2024-03-05T14-07-09-042Z"), and placing a
// file under a stamped name that no other file holds yet.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/settings/file_io.h"

namespace keltro::core {

// "YYYY-MM-DDTHH-MM-SS-mmmZ" of the UTC time, milliseconds rounded down; a
// time before 1970 counts as 1970-01-01T00-00-00-000Z. Such texts sort by
// time.
std::string utc_file_stamp(std::chrono::system_clock::time_point time);

// Calls place(name_for(stamp)) with the stamp of `time`; while place fails with
// EEXIST, tries the next millisecond. Answers the path placed.
[[nodiscard]] std::expected<std::filesystem::path, FileError> place_at_free_stamp(
    const std::filesystem::path& folder, std::chrono::system_clock::time_point time,
    const std::function<std::string(const std::string& stamp)>& name_for,
    const std::function<std::expected<void, FileError>(const std::filesystem::path&)>& place);

// rename(2) that fails with EEXIST instead of replacing an existing target.
[[nodiscard]]
std::expected<void, FileError> rename_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

}  // namespace keltro::core
