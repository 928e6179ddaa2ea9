#pragma once
// The command host's event-loop thread: runs posted jobs one after another,
// in the order they were posted, on one thread (where sync commands run).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace keltro::host {

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();  // runs what was posted, then ends the thread
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  void post(std::move_only_function<void()> job);
  // Waits until every job posted before the call has run.
  void drain();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;
  bool busy_ = false;
  std::thread thread_;
};

}  // namespace keltro::host
