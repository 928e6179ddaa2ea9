/*
 * Picks a folder for the lock file and socket that belongs to this user alone. runtime_dir tries
 * the environment's folder first and falls back to one it creates, and both have to pass
 * check_private_folder.
 */
#include "app/shell/process/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/settings/file_io.h"

namespace keltro::shell {

core::Status check_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat looks at a link itself, so a link to a folder fails the folder test below.
  if (::lstat(folder.c_str(), &info) != 0) {
    return core::fail("{}: {}", folder.string(), core::system_description(errno));
  }
  if (!S_ISDIR(info.st_mode)) return core::fail("{}: not a folder", folder.string());
  if (info.st_uid != ::getuid()) return core::fail("{}: owned by another user", folder.string());
  // Mode 0700 leaves nothing under the mask; 0750 leaves 0050 and is refused.
  if ((info.st_mode & 077) != 0) return core::fail("{}: open to other users", folder.string());
  return core::ok();
}

core::Result<std::filesystem::path> runtime_dir(std::string_view identifier) {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && value[0] == '/') {
    std::filesystem::path folder(value);
    if (check_private_folder(folder)) return folder;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  std::filesystem::path folder = base / fmt::format("{}-{}", identifier, ::getuid());
  // A folder left by an earlier start is fine here, but its type, owner and mode are still
  // unknown, hence the check that follows.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return core::fail("create {}: {}", folder.string(), core::system_description(errno));
  }
  if (auto checked = check_private_folder(folder); !checked) return std::unexpected(checked.error());
  return folder;
}

}  // namespace keltro::shell
