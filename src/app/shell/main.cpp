// The product executable.
#include "app/shell/shell.h"
#include "core/platform/log_sinks.h"

int main(int argc, char** argv) {
  // Never let go: the program ends through exit_process, which flushes them.
  auto log_sinks = keltro::core::install_log_sinks();
  keltro::shell::ShellOptions options;
  options.assets = keltro::shell::embedded_assets();
  return keltro::shell::shell_main(argc, argv, std::move(options));
}
