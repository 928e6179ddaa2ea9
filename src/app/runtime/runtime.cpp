/*
 * Sends jobs to two pools of its own and, through a gate, to two pools it only borrows. Shutdown
 * does not stop the borrowed pools, so the gate counts this runtime's running jobs there and turns
 * away the rest once stopped.
 */
#include "app/runtime/runtime.h"

#include <condition_variable>
#include <mutex>

#include "core/platform/blocking_pool.h"

namespace keltro::app {

// Each wrapped job shares ownership, so one still queued in a borrowed pool can read stopped after
// the Runtime is gone. mutex guards running and stopped.
struct Runtime::Gate {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
  bool stopped = false;
};

namespace {

// The gate whose job this thread is running, which lets shutdown tell that it was called from
// inside one.
thread_local const Runtime::Gate* current_gate = nullptr;

// Counts a blocking job of the runtime for the time it runs.
class Running {
 public:
  explicit Running(const std::shared_ptr<Runtime::Gate>& gate) : gate_(gate), outer_(current_gate) {
    current_gate = gate_.get();
  }
  ~Running() {
    current_gate = outer_;
    std::lock_guard lock(gate_->mutex);
    --gate_->running;
    gate_->idle.notify_all();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  const std::shared_ptr<Runtime::Gate>& gate_;
  const Runtime::Gate* outer_;
};

}  // namespace

Runtime::Runtime(RuntimeLimits limits, core::ElasticPool* blocking, core::ElasticPool* bulk)
    : tasks_("task", limits.max_tasks, limits.idle_timeout),
      ordered_("ordered", 1, limits.idle_timeout),
      blocking_(blocking != nullptr ? *blocking : core::blocking_pool()),
      bulk_(bulk != nullptr ? *bulk : core::bulk_pool()),
      gate_(std::make_shared<Gate>()) {}

Runtime::~Runtime() { shutdown(); }

bool Runtime::post_task(Job job) { return tasks_.post(std::move(job)); }

bool Runtime::post_ordered(Job job) { return ordered_.post(std::move(job)); }

bool Runtime::post_blocking(Job job) { return post_gated(blocking_, std::move(job)); }

bool Runtime::post_bulk(Job job) { return post_gated(bulk_, std::move(job)); }

bool Runtime::post_gated(core::ElasticPool& pool, Job job) {
  {
    std::lock_guard lock(gate_->mutex);
    if (gate_->stopped) return false;
  }
  return pool.post([gate = gate_, job = std::move(job)]() mutable {
    {
      std::unique_lock lock(gate->mutex);
      // Testing and counting under one lock means that either shutdown sees this job in running or
      // the job sees stopped.
      if (gate->stopped) {
        lock.unlock();
        job = nullptr;  // dropped unrun, outside the lock (a call rejects)
        return;
      }
      ++gate->running;
    }
    Running running(gate);
    job();
    job = nullptr;  // destroyed before the job counts as ended
  });
}

void Runtime::shutdown() {
  tasks_.shutdown();
  ordered_.shutdown();
  std::unique_lock lock(gate_->mutex);
  gate_->stopped = true;
  // A job of this gate that waited here would wait for its own count to drop and never return.
  if (current_gate != gate_.get()) gate_->idle.wait(lock, [&] { return gate_->running == 0; });
}

}  // namespace keltro::app
