#include "core/platform/elastic_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  WorkerPriority priority = WorkerPriority::normal;

  std::mutex mutex;
  std::condition_variable work;     // a job arrived or the pool stops
  std::condition_variable stopped;  // a worker or the spawner ended
  std::condition_variable grow;     // the spawner has workers to start
  std::deque<Job> queue;
  std::size_t alive = 0;     // workers running or asked of the spawner
  std::size_t to_start = 0;  // workers asked of the spawner, not started yet
  std::size_t idle = 0;
  std::size_t peak = 0;
  bool spawner = false;
  bool stopping = false;
};

namespace {

thread_local const ElasticPool::State* current_pool = nullptr;

// Raises the calling thread's nice value by kBackgroundNiceStep (Linux
// keeps one per thread). A refusal leaves the thread as it is: the work
// still runs, only without giving way.
void lower_this_thread() {
  const auto tid = static_cast<id_t>(gettid());
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, tid);
  if (now == -1 && errno != 0) return;
  setpriority(PRIO_PROCESS, tid, std::min(now + kBackgroundNiceStep, 19));
}

void worker_loop(const std::shared_ptr<ElasticPool::State>& state) {
  current_pool = state.get();
  if (state->priority == WorkerPriority::background) lower_this_thread();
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

// Starts the workers that post() asks for. A thread start maps a stack,
// which on a busy process can wait many milliseconds for the address-space
// lock; posting callers (the event loop among them) never wait for it.
void spawner_loop(const std::shared_ptr<ElasticPool::State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->grow.wait(lock, [&] { return state->to_start > 0 || state->stopping; });
    if (state->stopping && state->to_start == 0) break;
    --state->to_start;
    lock.unlock();
    const bool started = start_detached(state->name, log_target::app, [state] { worker_loop(state); }).has_value();
    std::deque<ElasticPool::Job> lost;
    lock.lock();
    if (started) continue;
    --state->alive;
    state->stopped.notify_all();
    // With no worker left nothing would ever run what is queued: destroyed
    // unrun (a queued Call rejects itself), outside the lock.
    if (state->alive == 0) lost.swap(state->queue);
    lock.unlock();
    lost.clear();
    lock.lock();
  }
  state->spawner = false;
  state->stopped.notify_all();
}

}  // namespace

ElasticPool::ElasticPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout,
                         WorkerPriority priority)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->idle_timeout = idle_timeout;
  state_->priority = priority;
}

ElasticPool::~ElasticPool() { shutdown(); }

bool ElasticPool::post(Job job) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return false;
  if (!state_->spawner) {
    // The first post starts the spawner; a pool that cannot start it cannot
    // start workers either.
    if (!start_detached(state_->name + "-spawn", log_target::app, [state = state_] { spawner_loop(state); })) {
      return false;
    }
    state_->spawner = true;
  }
  state_->queue.push_back(std::move(job));
  // Idle workers not yet claimed by queued jobs take it; else grow.
  if (state_->idle >= state_->queue.size() || state_->alive >= state_->max_threads) {
    lock.unlock();
    state_->work.notify_one();
    return true;
  }
  ++state_->alive;
  ++state_->to_start;
  state_->peak = std::max(state_->peak, state_->alive);
  lock.unlock();
  state_->grow.notify_one();
  return true;
}

void ElasticPool::shutdown() {
  std::deque<Job> dropped;
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  dropped.swap(state_->queue);
  // Workers not started yet never will be.
  state_->alive -= state_->to_start;
  state_->to_start = 0;
  state_->work.notify_all();
  state_->grow.notify_all();
  if (current_pool != state_.get()) {
    state_->stopped.wait(lock, [&] { return state_->alive == 0 && !state_->spawner; });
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
