#pragma once
// The start-up watchdog: a detached thread "startup-watchdog" that waits,
// then, unless the main window was shown meanwhile, reports that the window
// never came up (standard error and an error box) and ends the process with 5.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace keltro::shell {

inline constexpr int kExitWatchdog = 5;

// Set once the main window was shown and focused; never reset.
std::atomic<bool>& main_window_shown();

// The watchdog's message for a product name and a delay in seconds.
std::string watchdog_message(std::string_view product_name, int seconds);

// Shows an error box and returns once the user closed it; answers false when
// the box could not be shown (the event loop did not respond).
using ErrorBox = std::function<bool(const std::string& text, const std::string& caption)>;

// Starts the detached thread; false when it could not be started (the run
// then goes on without a watchdog). `on_fire` ends the process.
bool start_startup_watchdog(std::string product_name, std::chrono::milliseconds delay,
                            ErrorBox show_error_box, std::function<void()> on_fire);

}  // namespace keltro::shell
