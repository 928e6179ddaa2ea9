// The shell with test pages, for the window tests (not the product):
//   keltro_test_shell [--page /name.html] [--watchdog-ms N]
// Adds the commands "test_report" (prints "REPORT {args}" on standard output)
// and "test_emit" (emits each of `names` as an event, then answers "done").
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/shell.h"

int main(int argc, char** argv) {
  keltro::shell::ShellOptions options;
  options.assets = keltro::shell::embedded_assets();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--page") == 0) options.start_page = argv[i + 1];
    if (std::strcmp(argv[i], "--watchdog-ms") == 0) {
      options.watchdog_delay = std::chrono::milliseconds(std::stoi(argv[i + 1]));
    }
  }
  options.extra_commands = [](keltro::app::Call& call,
                              const keltro::shell::ShellOptions::EmitFn& emit) {
    if (call.command() == "test_report") {
      std::printf("REPORT %s\n", call.args().dump().c_str());
      std::fflush(stdout);
      call.resolve_null();
      return true;
    }
    if (call.command() == "test_emit") {
      int n = 0;
      for (const auto& name : call.args().value("names", nlohmann::json::array())) {
        emit(name.get<std::string>(), nlohmann::json{{"n", n++}}.dump());
      }
      call.resolve(keltro::app::json_string("done"));
      return true;
    }
    return false;
  };
  return keltro::shell::shell_main(argc, argv, std::move(options));
}
