#pragma once
// The set-up step: creates every shared object once, wires them, starts the
// threads that live for the whole run (library saver, cart-status pump, the
// hub's own) and registers the five shared states in the context. Runs once
// on the event-loop thread before the first command; reads settings.json but
// no library.json, and opens no sound card.

#include <atomic>
#include <memory>

#include "app/bridge/app_context.h"
#include "audio/output/output_host.h"
#include "core/board/save_requests.h"

namespace keltro::app {

// The background threads started by the step. The program lets them run to
// the end of the process; a host that ends earlier (tests, the command
// host) stops them with stop(): the saver ends, the pump ends within 75 ms.
class BackgroundThreads {
 public:
  BackgroundThreads(core::SaveRequestSender saver, std::shared_ptr<std::atomic<bool>> pump_stop)
      : saver_(std::move(saver)), pump_stop_(std::move(pump_stop)) {}
  void stop() const;

 private:
  core::SaveRequestSender saver_;
  std::shared_ptr<std::atomic<bool>> pump_stop_;
};

// Fills context.states. Never fails: when a thread cannot be started the
// process ends with the fatal error "failed to spawn thread".
BackgroundThreads setup_app(AppContext& context, std::shared_ptr<audio::OutputHost> output_host);

}  // namespace keltro::app
