#include "app/update/installer_launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>

#include "core/settings/file_io.h"

extern char** environ;

namespace keltro::app {

core::Status open_with_desktop(const std::filesystem::path& file) {
  std::string program = "xdg-open";
  std::string argument = file.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = -1;
  const int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) return core::fail("xdg-open: {}", core::system_description(error));
  try {
    std::thread([child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a reaper the child stays a zombie until the program ends, which
    // it is about to do.
  }
  return core::ok();
}

}  // namespace keltro::app
