#pragma once
// Backups of library.json taken before the library is replaced as a whole:
// library-backups/library-YYYY-MM-DDTHH-MM-SS-mmmZ.json (UTC), newest ten kept.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/clock.h"
#include "core/platform/result.h"

namespace keltro::core {

inline constexpr std::size_t kKeptBackups = 10;

// Copies library.json into the backup folder under the clock's UTC time stamp
// and prunes old backups. Answers the new backup's file name, or no value when
// there is no library.json (then nothing is created). Two backups in one
// millisecond never share a name: the later one takes the next free
// millisecond. Callers serialise backups (the board session's locks).
Result<std::optional<std::string>> backup_library(const Clock& clock = *system_clock());

// Deletes all but the newest ten names of the backup set ("{stem}-*.json") in
// the folder; failures are logged, never returned.
void prune_backups(const std::filesystem::path& folder, std::string_view stem);

// The names of a folder listing that form the backup set: valid UTF-8,
// beginning with the prefix and ending with ".json" (case matters), in
// listing order.
std::vector<std::string> list_backup_files(const std::vector<std::string>& listing, std::string_view prefix);

}  // namespace keltro::core
