#include "app/shell/process/exit.h"

#include <unistd.h>

#include <cstdio>

namespace keltro::shell {

void exit_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace keltro::shell
