#pragma once
// The thread "control-api": applies queued remote levels to the playout,
// stores them after the quiet period and pushes the fader tree.

#include <memory>

namespace keltro::remote {

class ControlHub;

// Starts the detached thread; logs "control api: no thread to push from: {}"
// when it cannot be created. The thread ends once the hub has gone.
void start_level_thread(const std::shared_ptr<ControlHub>& hub);

}  // namespace keltro::remote
