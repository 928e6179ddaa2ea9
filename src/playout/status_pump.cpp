// The cart-status pump: every 75 ms, one CartStatus per cart of every engine.

#include <exception>
#include <thread>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "playout/playout_state.h"

namespace keltro::playout {
namespace {

constexpr auto kPumpPeriod = std::chrono::milliseconds(75);

}  // namespace

void status_pump_loop(const std::shared_ptr<PlayoutState>& state, const PlayoutEventSink& sink,
                      const std::atomic<bool>* stop) {
  for (;;) {
    // Sleeping first means that nothing is reported at once. The stop flag is read once a round,
    // so a stop can take a full period plus the time of a running report.
    std::this_thread::sleep_for(kPumpPeriod);
    if (stop != nullptr && stop->load()) return;
    // A failed report costs only its own round; an exception that left the loop would end the
    // pump.
    try {
      state->report_status(sink);
    } catch (const std::exception& e) {
      core::logger(core::log_target::playout).error("status pump: {}", e.what());
    } catch (...) {
      core::logger(core::log_target::playout).error("status pump failed");
    }
  }
}

}  // namespace keltro::playout
