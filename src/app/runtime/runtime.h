#pragma once
// The asynchronous runtime of the command layer: a pool for tasks (async
// commands) and the ways to the process's pools for blocking work (decoding,
// files, dialogs, device probes) and for bulk work (big texts read and
// imported, at a lower priority; core/platform/blocking_pool.h). The task
// pool grows on demand to its cap and retires idle workers.

#include <chrono>
#include <cstddef>
#include <memory>

#include "core/platform/elastic_pool.h"

namespace keltro::app {

struct RuntimeLimits {
  std::size_t max_tasks = 64;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
};

class Runtime {
 public:
  using Job = core::ElasticPool::Job;

  // `blocking` and `bulk` are where blocking and bulk work run: the
  // process's pools unless given.
  explicit Runtime(RuntimeLimits limits = {}, core::ElasticPool* blocking = nullptr,
                   core::ElasticPool* bulk = nullptr);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Each answers false (job destroyed unrun) once shut down or when the pool
  // cannot take the job. Blocking and bulk work that is still waiting for a
  // worker when the runtime shuts down is destroyed unrun there.
  bool post_task(Job job);
  bool post_blocking(Job job);
  bool post_bulk(Job job);
  // Runs jobs one at a time in the order posted (writes of one file that
  // must land in the order they were asked for).
  bool post_ordered(Job job);

  // Stops taking work: queued work is dropped (its calls reject), running
  // work is waited for (except by a job of this runtime that calls it).
  void shutdown();

  struct Gate;

 private:
  bool post_gated(core::ElasticPool& pool, Job job);

  core::ElasticPool tasks_;
  core::ElasticPool ordered_;
  core::ElasticPool& blocking_;
  core::ElasticPool& bulk_;
  std::shared_ptr<Gate> gate_;  // this runtime's share of the shared pools
};

}  // namespace keltro::app
