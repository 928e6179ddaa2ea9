/*
 * Works out one data folder from the environment and puts each file name below it, so the path
 * functions agree as long as the variables stay the same. The first usable candidate wins, and no
 * folder is created or looked for here.
 */
#include "core/settings/data_dir.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "core/platform/unicode.h"

namespace keltro::core {
namespace {

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so an empty HOME falls through to the password database.
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::filesystem::path home_folder() {
  if (const char* home = environment("HOME")) return home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A zero result with no entry found means the user is unknown, so both are tested. pw_dir points
  // into buffer and is copied into the path before buffer goes away.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/tmp";
}

std::filesystem::path base_folder() {
  if (const char* program_data = environment("ProgramData"); program_data && is_valid_utf8(program_data)) {
    return program_data;
  }
  if (const char* xdg = environment("XDG_DATA_HOME"); xdg && std::filesystem::path(xdg).is_absolute()) {
    return xdg;
  }
  return home_folder() / ".local" / "share";
}

}  // namespace

std::filesystem::path data_dir() { return base_folder() / "Pendrawick" / "Quorvalen" / "Keltro"; }

std::filesystem::path library_file_path() { return data_dir() / "library.json"; }
std::filesystem::path board_file_path() { return data_dir() / "board.json"; }
std::filesystem::path settings_file_path() { return data_dir() / "settings.json"; }
std::filesystem::path backup_folder_path() { return data_dir() / "library-backups"; }

}  // namespace keltro::core
