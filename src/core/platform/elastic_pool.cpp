#include "core/platform/elastic_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"

namespace keltro::core {

struct ElasticPool::State {
  std::string name;
  std::size_t max_threads = 1;
  std::chrono::milliseconds idle_timeout{};

  std::mutex mutex;
  std::condition_variable work;     // a job arrived or the pool stops
  std::condition_variable stopped;  // a worker ended
  std::deque<Job> queue;
  std::size_t alive = 0;
  std::size_t idle = 0;
  std::size_t peak = 0;
  bool stopping = false;
};

namespace {

thread_local const ElasticPool::State* current_pool = nullptr;

void worker_loop(const std::shared_ptr<ElasticPool::State>& state) {
  current_pool = state.get();
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->queue.empty() && !state->stopping) {
      ++state->idle;
      const bool woke = state->work.wait_for(lock, state->idle_timeout,
                                             [&] { return !state->queue.empty() || state->stopping; });
      --state->idle;
      if (!woke) break;  // idle too long: retire
    }
    if (state->stopping || state->queue.empty()) break;
    ElasticPool::Job job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    job = nullptr;  // destroyed outside the lock
    lock.lock();
  }
  --state->alive;
  state->stopped.notify_all();
}

}  // namespace

ElasticPool::ElasticPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->idle_timeout = idle_timeout;
}

ElasticPool::~ElasticPool() { shutdown(); }

bool ElasticPool::post(Job job) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return false;
  state_->queue.push_back(std::move(job));
  // Idle workers not yet claimed by queued jobs take it; else grow.
  if (state_->idle >= state_->queue.size() || state_->alive >= state_->max_threads) {
    lock.unlock();
    state_->work.notify_one();
    return true;
  }
  ++state_->alive;
  state_->peak = std::max(state_->peak, state_->alive);
  if (!start_detached(state_->name, log_target::app, [state = state_] { worker_loop(state); })) {
    --state_->alive;
    if (state_->alive == 0) {
      // Nothing would ever run it: hand it back destroyed (a Call rejects).
      ElasticPool::Job lost = std::move(state_->queue.back());
      state_->queue.pop_back();
      lock.unlock();
      return false;
    }
  }
  return true;
}

void ElasticPool::shutdown() {
  std::deque<Job> dropped;
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  dropped.swap(state_->queue);
  state_->work.notify_all();
  if (current_pool != state_.get()) {
    state_->stopped.wait(lock, [&] { return state_->alive == 0; });
  }
  lock.unlock();
  dropped.clear();  // queued calls reject themselves here, outside the lock
}

std::size_t ElasticPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->alive;
}

std::size_t ElasticPool::peak_threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->peak;
}

const std::string& ElasticPool::name() const { return state_->name; }

}  // namespace keltro::core
