#include "core/system/desktop_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"
#include "core/settings/file_io.h"
#include "core/system/child_environment.h"

namespace keltro::core {

Status open_with_desktop(const std::string& target) {
  std::string program = "xdg-open";
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  std::vector<char*> environment = environment_for_children();
  pid_t child = -1;
  const int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environment.data());
  if (error != 0) return fail("{}: {}", program, system_description(error));
  // Without a reaper the child stays a zombie until the program ends, which
  // is all a failed start costs.
  (void)start_detached("xdg-open-reap", log_target::app, [child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  });
  return ok();
}

}  // namespace keltro::core
