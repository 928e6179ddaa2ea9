#pragma once
// Everything a command can reach: the host (`app`), the runtime that runs
// async commands, and the shared states. Built by the shell or the command
// host; the states are filled by setup_app before the first command.

#include <memory>

#include "app/bridge/app_handle.h"
#include "app/runtime/runtime.h"
#include "app/setup/app_states.h"
#include "audio/output/output_host.h"

namespace keltro::app {

struct AppContext {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<Runtime> runtime;
  AppStates states;
  // The sound host the playout opens its devices on (the device list).
  std::shared_ptr<audio::OutputHost> output_host;
};

}  // namespace keltro::app
