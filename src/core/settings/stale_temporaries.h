#pragma once
// Temporary files that a killed process left behind: the "{name}.{pid}.tmp"
// of library.json and settings.json in the data folder, and of the backup
// copy of library.json in library-backups. Their names are unique per
// process, so nothing else ever reuses or removes them.

#include <cstddef>
#include <filesystem>

namespace keltro::core {

// Removes from `folder` every "library.json.{pid}.tmp" and
// "settings.json.{pid}.tmp" of a process that is no longer running (never
// this process's own), without following links, with the info line
// "removed stale temporary file {path}" for each. Answers how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace keltro::core
