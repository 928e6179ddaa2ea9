#pragma once
// The program's entry: the start-up guard and hand-over, the watchdog, the
// main window with its web view, and the event loop. Decides the exit codes:
// 0 normal end or hand-over, 4 guard time-out, 5 window never shown, 101
// fatal start-up failure.

#include <chrono>
#include <functional>
#include <span>
#include <string>

#include "app/bridge/call.h"
#include "app/shell/app_config.h"
#include "app/shell/assets/asset_table.h"
#include "app/shell/web/web_view.h"

namespace keltro::shell {

inline constexpr int kExitFatal = 101;

struct ShellOptions {
  std::span<const AssetEntry> assets;
  std::chrono::milliseconds watchdog_delay{std::chrono::seconds(kWatchdogSeconds)};
  std::string start_page{kStartPage};
  // Commands a test program answers itself, tried before the application's
  // (true: the call was taken); `emit` sends an event to the page.
  using EmitFn = std::function<void(std::string name, std::string payload_json)>;
  std::function<bool(app::Call& call, const EmitFn& emit)> extra_commands;
  // A script a test program runs in the app's page after the page's own.
  std::string extra_page_script;
};

// Runs the program; returns only the code of a normal end (exceptions and
// fatal failures end the process with 101).
int shell_main(int argc, char** argv, ShellOptions options);

}  // namespace keltro::shell
