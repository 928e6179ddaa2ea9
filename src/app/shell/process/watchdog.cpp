/*
 * Ends a start-up whose window does not appear in time. The thread sleeps once for the delay, then
 * reads the flag from main_window_shown; if it is still false, it reports on standard error, shows
 * the box and calls on_fire.
 */
#include "app/shell/process/watchdog.h"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"

namespace keltro::shell {

std::atomic<bool>& main_window_shown() {
  // A function-local static is initialised once, even when threads make the first call together.
  static std::atomic<bool> shown{false};
  return shown;
}

std::string watchdog_message(std::string_view product_name, int seconds) {
  return fmt::format(
      "{} could not bring up its window within {} seconds and will close.\n\n"
      "Please start it again. If this keeps happening, check that the WebKitGTK web view "
      "(libwebkit2gtk-4.1) is installed and working.",
      product_name, seconds);
}

bool start_startup_watchdog(std::string product_name, std::chrono::milliseconds delay,
                            ErrorBox show_error_box, std::function<void()> on_fire) {
  auto started = core::start_detached(
      "startup-watchdog", core::log_target::app,
      [product_name = std::move(product_name), delay, show_error_box = std::move(show_error_box),
       on_fire = std::move(on_fire)] {
        try {
          std::this_thread::sleep_for(delay);
          if (main_window_shown().load()) return;
          // Whole seconds, cut off: a delay of 2500 ms is reported as 2.
          int seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
          std::string message = watchdog_message(product_name, seconds);
          // Written before the box, so the message is out even if the box blocks or fails.
          std::fprintf(stderr, "%s\n", message.c_str());
          std::fflush(stderr);
          show_error_box(message, product_name);
        } catch (...) {
          // The process ends below whatever happened while reporting.
        }
        // Outside the try block, so an exception while reporting cannot prevent it.
        on_fire();
      });
  return started.has_value();
}

}  // namespace keltro::shell
