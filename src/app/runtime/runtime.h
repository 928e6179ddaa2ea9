#pragma once
// The asynchronous runtime of the command layer: a pool for tasks (async
// commands) and a pool for blocking work (decoding, files, dialogs, device
// probes). Both grow on demand to their caps and retire idle workers.

#include <chrono>
#include <cstddef>

#include "app/runtime/elastic_pool.h"

namespace keltro::app {

struct RuntimeLimits {
  std::size_t max_tasks = 64;
  std::size_t max_blocking = 512;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
};

class Runtime {
 public:
  explicit Runtime(RuntimeLimits limits = {})
      : tasks_("task", limits.max_tasks, limits.idle_timeout),
        blocking_("blocking", limits.max_blocking, limits.idle_timeout) {}

  ElasticPool& tasks() { return tasks_; }
  ElasticPool& blocking() { return blocking_; }

  // Stops both pools: queued work is dropped (its calls reject), running
  // work is waited for.
  void shutdown() {
    tasks_.shutdown();
    blocking_.shutdown();
  }

 private:
  ElasticPool tasks_;
  ElasticPool blocking_;
};

}  // namespace keltro::app
