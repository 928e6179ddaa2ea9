/*
 * Copies the library file into the backup folder under a time-stamped name and deletes the oldest
 * backups beyond the kept number. The data goes to a temporary file first, is flushed, and only
 * then receives its final name, so a backup name never stands for a half-written copy. Pruning
 * comes last, after the new backup is in place, and a failure there does not undo or fail the
 * backup. The file names carry all the state: pruning finds and orders the backups by name alone.
 */
#include "core/board/library_backup.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/settings/data_dir.h"
#include "core/settings/file_io.h"
#include "core/settings/json_file.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/unicode.h"
#include "core/platform/utc_stamp.h"

namespace keltro::core {
namespace {

// Shared by the naming and the pruning in backup_library; if the two differed, new backups would
// never be pruned.
constexpr std::string_view kStem = "library";

// Copies the source into a fresh temporary file and flushes it; answers the
// failure and whether it happened while flushing.
struct CopyFailure {
  // Selects the wording of the caller's message, "sync" or "copy"; a failed close counts as
  // syncing too.
  bool while_syncing;
  std::string description;
};

// On failure the temporary file may be left behind; backup_library removes it.
std::expected<void, CopyFailure> copy_to_synced_temporary(const std::filesystem::path& source,
                                                          const std::filesystem::path& temporary) {
  auto input = open_regular_file(source);
  if (!input) return std::unexpected(CopyFailure{false, input.error().description});
  ::unlink(temporary.c_str());
  // O_EXCL refuses an existing file, which is why a leftover from an interrupted run is unlinked
  // first. Mode 0600 keeps the copy readable by its owner only.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(CopyFailure{false, system_description(errno)});
  UniqueFd output(fd);
  std::string buffer(256 * 1024, '\0');
  for (;;) {
    ssize_t got = ::read(input->get(), buffer.data(), buffer.size());
    // A signal interrupted the read before any data arrived, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(CopyFailure{false, system_description(errno)});
    if (got == 0) break;
    if (auto written = write_all(output.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        !written) {
      return std::unexpected(CopyFailure{false, written.error().description});
    }
  }
  // The data must reach the disk before the rename; otherwise a crash could leave a final name on
  // incomplete content.
  if (::fsync(output.get()) != 0) return std::unexpected(CopyFailure{true, system_description(errno)});
  // Closed explicitly because close can still report a write error.
  if (int closed = output.close(); closed != 0) return std::unexpected(CopyFailure{true, system_description(closed)});
  return {};
}

}  // namespace

std::vector<std::string> list_backup_files(const std::vector<std::string>& listing, std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& name : listing) {
    // Only the two ends of the name are tested, not the stamp, so a "library-old.json" also counts
    // as a backup when pruning.
    if (is_valid_utf8(name) && name.starts_with(prefix) && name.ends_with(".json")) names.push_back(name);
  }
  return names;
}

void prune_backups(const std::filesystem::path& folder, std::string_view stem) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  std::vector<std::string> listing;
  // If an error ends the walk early, pruning stays correct: each name it removes still has ten
  // later ones among those read.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    listing.push_back(entries->path().filename().string());
  }
  auto names = list_backup_files(listing, fmt::format("{}-", stem));
  if (names.size() <= kKeptBackups) return;
  // The stamps have a fixed width and run from year to millisecond, so text order is time order,
  // oldest first.
  std::sort(names.begin(), names.end());
  // With 12 names and 10 kept, i takes the values 0 and 1, which removes the two oldest.
  for (std::size_t i = 0; i + kKeptBackups < names.size(); ++i) {
    if (::unlink((folder / names[i]).c_str()) != 0) {
      logger(log_target::config).warn("library: could not remove the old backup {}: {}", names[i], system_description(errno));
    }
  }
}

Result<std::optional<std::string>> backup_library(const Clock& clock) {
  auto library = library_file_path();
  auto folder = backup_folder_path();
  auto now = clock.system_now();

  struct stat info {};
  if (::stat(library.c_str(), &info) != 0) {
    // Checked before the folder is created, so a missing library leaves no trace; other stat
    // errors are real failures.
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail("{}: {}", library.string(), system_description(errno));
  }
  if (auto made = create_private_folders(folder); !made) {
    return fail("create {}: {}", folder.string(), made.error().description);
  }

  auto name_for = [](const std::string& stamp) { return fmt::format("{}-{}.json", kStem, stamp); };
  // The copy is made and flushed under a temporary name, then placed under
  // the first free time-stamped name, so that no earlier backup is replaced.
  auto temporary = temporary_path_for(folder / "library.json");
  if (auto copied = copy_to_synced_temporary(library, temporary); !copied) {
    // Only for the message: this is the first name that would be tried.
    auto intended = folder / name_for(utc_file_stamp(now));
    ::unlink(temporary.c_str());
    if (copied.error().while_syncing) return fail("sync {}: {}", intended.string(), copied.error().description);
    return fail("copy {} to {}: {}", library.string(), intended.string(), copied.error().description);
  }
  // The rename itself tests whether a name is free, so no other file can slip in between a check
  // and the placing.
  auto placed = place_at_free_stamp(folder, now, name_for, [&](const std::filesystem::path& target) {
    return rename_no_replace(temporary, target);
  });
  if (!placed) {
    auto intended = folder / name_for(utc_file_stamp(now));
    ::unlink(temporary.c_str());
    return fail("copy {} to {}: {}", library.string(), intended.string(), placed.error().description);
  }
  // Makes the new directory entry durable. The backup already exists by now, so a failure is only
  // logged.
  if (auto synced = sync_folder(folder); !synced) {
    logger(log_target::config).warn("sync {}: {}", folder.string(), synced.error().description);
  }

  // The new backup counts towards the limit: with ten present before, the oldest one goes now.
  prune_backups(folder, kStem);
  logger(log_target::config).info("library: backed up {} as {}", library.string(), placed->string());
  return std::optional<std::string>(placed->filename().string());
}

}  // namespace keltro::core
