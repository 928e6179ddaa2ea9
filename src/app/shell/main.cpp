// The product executable.
#include "app/shell/shell.h"

int main(int argc, char** argv) {
  keltro::shell::ShellOptions options;
  options.assets = keltro::shell::embedded_assets();
  return keltro::shell::shell_main(argc, argv, std::move(options));
}
