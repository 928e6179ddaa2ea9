/*
 * Flushes logs and C streams by hand, because _exit skips the stdio clean-up.
 */
#include "app/shell/process/exit.h"

#include <unistd.h>

#include <cstdio>

#include "core/platform/log.h"

namespace keltro::shell {

void exit_process(int code) {
  keltro::core::flush_logs();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace keltro::shell
