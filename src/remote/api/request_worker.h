#pragma once
// The one worker of a Control API server that carries out its slow requests
// (library and UI-switch sets), one after another in the order they came,
// off the connection threads. Its thread starts with the first request and
// ends once the worker is gone and the queue is empty.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/platform/result.h"

namespace keltro::remote {

class RequestWorker {
 public:
  using Job = std::move_only_function<void()>;

  // `name`: the worker thread's name.
  explicit RequestWorker(std::string name);
  // Lets the thread end once the queue is empty; never waits for a job.
  ~RequestWorker();
  RequestWorker(const RequestWorker&) = delete;
  RequestWorker& operator=(const RequestWorker&) = delete;

  // Queues the job behind those already queued; fails with the system's
  // text when the worker thread cannot be started (the job is dropped).
  core::Status post(Job job);

 private:
  struct Queue;
  std::string name_;
  std::shared_ptr<Queue> queue_;
  std::mutex mutex_;
  std::thread thread_;
};

}  // namespace keltro::remote
