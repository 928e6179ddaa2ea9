/*
 * Scans one folder, without descending into it, for temporaries whose name carries a process id,
 * and unlinks those whose process is gone. The name is checked first, then whether the process
 * still exists, then the type of the entry, so most files cost no system call of their own. A
 * failure on one entry skips that entry and the scan goes on.
 */
#include "core/settings/stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/settings/file_io.h"

namespace keltro::core {
namespace {

// The process id in "{target}.{pid}.tmp" for one of our own targets.
std::optional<pid_t> temporary_owner(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  for (std::string_view target : {"library.json.", "settings.json."}) {
    if (!name.starts_with(target)) continue;
    std::string_view digits = name.substr(target.size());
    // Ten digits hold the largest accepted id, 2147483647, and always fit the long long below, so
    // the result of from_chars needs no check. A name such as "library.json.12a.tmp" is refused
    // here.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    long long pid = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // An id of 0 would make kill address our own process group; 9999999999 passes the length test
    // and is refused here, before the cast could change it.
    if (pid <= 0 || pid > 0x7fffffff) return std::nullopt;
    return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

// Signal 0 delivers nothing and only tests the target. EPERM means that the process exists but may
// not be signalled by us, so it counts as running.
bool is_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& folder) {
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return 0;  // no data folder yet: nothing was left
  // On success the listing owns folder_fd and closedir closes it; only the failure branch closes
  // it by hand.
  DIR* listing = ::fdopendir(folder_fd);
  if (listing == nullptr) {
    ::close(folder_fd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    auto owner = temporary_owner(name);
    if (!owner || *owner == ::getpid() || is_running(*owner)) continue;
    // The entry itself, never what a link points at; folders stay.
    struct stat status {};
    if (::fstatat(folder_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) continue;
    const auto path = folder / name;
    if (::unlinkat(folder_fd, entry->d_name, 0) != 0) {
      logger(log_target::config).warn("could not remove stale temporary file {}: {}", path.string(),
                                         system_description(errno));
      continue;
    }
    logger(log_target::config).info("removed stale temporary file {}", path.string());
    ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace keltro::core
