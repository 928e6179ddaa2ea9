#include "core/platform/blocking_pool.h"

#include <chrono>

namespace keltro::core {

ElasticPool& blocking_pool() {
  // Never destroyed: work still running when the process ends is not waited
  // for, and no worker outlives the pool's state (each holds a share of it).
  static auto* pool = new ElasticPool("blocking", 512, std::chrono::seconds(10));
  return *pool;
}

ElasticPool& bulk_pool() {
  static auto* pool = new ElasticPool("bulk", 8, std::chrono::seconds(10), WorkerPriority::background);
  return *pool;
}

bool this_thread_is_lowered() { return this_thread_nice() > process_nice(); }

}  // namespace keltro::core
