#include "remote/api/request_worker.h"

#include <condition_variable>
#include <utility>

#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"

namespace keltro::remote {

struct RequestWorker::Queue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  bool closed = false;

  // The thread's body: holds only the queue, never the worker.
  static void run(const std::shared_ptr<Queue>& queue) {
    std::unique_lock lock(queue->mutex);
    for (;;) {
      queue->changed.wait(lock, [&] { return !queue->jobs.empty() || queue->closed; });
      if (queue->jobs.empty()) return;
      Job job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // a job answers its own failures; nothing may end the worker
      }
      job = nullptr;  // what the job held goes before the next one runs
      lock.lock();
    }
  }
};

RequestWorker::RequestWorker(std::string name) : name_(std::move(name)), queue_(std::make_shared<Queue>()) {}

RequestWorker::~RequestWorker() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
  }
  queue_->changed.notify_all();
  std::lock_guard lock(mutex_);
  // The last job may be what lets the worker go, on the worker's own thread;
  // a job still running elsewhere is never waited for.
  if (thread_.joinable()) thread_.detach();
}

core::Status RequestWorker::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      auto started = core::start_thread(name_, core::log_target::ws_api, [queue = queue_] { Queue::run(queue); });
      if (!started) return core::fail(started.error());
      thread_ = std::move(*started);
    }
  }
  {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
  }
  queue_->changed.notify_one();
  return core::ok();
}

}  // namespace keltro::remote
