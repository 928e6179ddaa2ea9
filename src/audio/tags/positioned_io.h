#pragma once
// Positioned reads and writes on open files, opening a user's file for
// writing with the same regular-file check as core::open_regular_file, and
// the write-permission check that holds even for a super-user.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/settings/file_io.h"
#include "core/platform/result.h"

namespace keltro::audio {

// Opens an existing regular file for writing (following links) and refuses
// anything else with "not a regular file", without blocking on it. The error
// is the bare cause.
core::Result<core::UniqueFd> open_regular_file_for_writing(const std::filesystem::path& path);

// The status of an open file.
core::Result<struct stat> file_status(int fd);

// Reads up to `size` bytes at `offset`, retrying short reads until the end of
// the file.
core::Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size);

// Writes all of `data` at `offset`.
core::Status write_at(int fd, std::uint64_t offset, std::string_view data);

// Whether the permission bits let this process write the object. A
// super-user is held to the bits too: without any write bit a file or folder
// counts as read-only, as it would for every other user.
bool permits_writing(const struct stat& status);

}  // namespace keltro::audio
