// The shell with test pages (or the product's front-end), for the window
// tests (not the product):
//   keltro_test_shell [--page /name.html] [--watchdog-ms N] [--trace-calls]
//                     [--probe file.js] [--report-dialogs]
// Adds the commands "test_report" (prints "REPORT {args}" on standard output),
// "test_emit" (emits each of `names` as an event, then answers "done") and
// "test_hold" (answers `value` after `ms` milliseconds, from another thread).
// --trace-calls prints "CALL {command}" for every call the page makes;
// --probe runs the file's script in the page after its own scripts;
// --report-dialogs prints "DIALOG {state}" lines for the file dialogs
// (support/dialog_watch.h). The program's log goes to standard error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_sinks.h>

#include "app/json/json_text.h"
#include "app/shell/shell.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"
#include "support/dialog_watch.h"

int main(int argc, char** argv) {
  keltro::core::add_log_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  keltro::shell::ShellOptions options;
  options.assets = keltro::shell::embedded_assets();
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--trace-calls") == 0) trace = true;
    if (std::strcmp(argv[i], "--report-dialogs") == 0) keltro::test::report_file_dialogs();
    if (!has_value) continue;
    if (std::strcmp(argv[i], "--page") == 0) options.start_page = argv[i + 1];
    if (std::strcmp(argv[i], "--watchdog-ms") == 0) {
      options.watchdog_delay = std::chrono::milliseconds(std::stoi(argv[i + 1]));
    }
    if (std::strcmp(argv[i], "--probe") == 0) {
      std::ifstream file(argv[i + 1]);
      std::stringstream text;
      text << file.rdbuf();
      options.extra_page_script = text.str();
    }
  }
  options.extra_commands = [trace](keltro::app::Call& call,
                                   const keltro::shell::ShellOptions::EmitFn& emit) {
    if (trace) {
      std::printf("CALL %s\n", call.command().c_str());
      std::fflush(stdout);
    }
    if (call.command() == "test_report") {
      std::printf("REPORT %s\n", call.args().dump().c_str());
      std::fflush(stdout);
      call.resolve(keltro::app::json_null());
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
    if (call.command() == "test_hold") {
      auto hold = std::chrono::milliseconds(call.args().value("ms", 0));
      auto held = std::make_shared<keltro::app::Call>(std::move(call));
      auto started = keltro::core::start_detached(
          "test-hold", keltro::core::log_target::app, [held, hold] {
            std::this_thread::sleep_for(hold);
            held->resolve(keltro::app::json_of(held->args().value("value", nlohmann::json())));
          });
      if (!started) held->reject(started.error());
      return true;
    }
    return false;
  };
  return keltro::shell::shell_main(argc, argv, std::move(options));
}
