#include "app/shell/system/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "core/settings/file_io.h"

extern char** environ;

namespace keltro::shell {

core::Status open_url_impl(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return core::fail("only http(s) URLs are allowed");
  }
  std::string program = "xdg-open";
  std::string argument(url);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) return core::fail("{}: {}", program, core::system_description(error));
  // Reap the child when it ends, without making the caller wait.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a thread the child stays a zombie until the program ends.
  }
  return core::ok();
}

}  // namespace keltro::shell
