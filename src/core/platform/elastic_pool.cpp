#include "core/platform/elastic_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"
#include "core/settings/file_io.h"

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
  std::atomic<bool> priority_refused = false;
};

namespace {

thread_local const ElasticPool::State* current_pool = nullptr;

int nice_of(id_t thread) {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  return nice == -1 && errno != 0 ? 0 : nice;
}

int nice_for(WorkerPriority priority) {
  const int base = process_nice();
  return priority == WorkerPriority::background ? std::min(base + kBackgroundNiceStep, 19) : base;
}

// Gives the calling thread the nice value of its pool's priority, whatever it
// inherited. A thread may raise its nice value but not lower it without
// privilege: a refusal leaves it as it is (the work still runs) and is
// logged once per pool.
void set_this_thread_priority(ElasticPool::State& state, WorkerPriority priority) {
  const int wanted = nice_for(priority);
  const int now = this_thread_nice();
  if (now == wanted) return;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), wanted) == 0) return;
  const int error = errno;
  if (!state.priority_refused.exchange(true)) {
    logger(log_target::app).warn("pool {}: a thread at nice {} could not be set to nice {}: {}", state.name, now,
                                 wanted, system_description(error));
  }
}

void worker_loop(const std::shared_ptr<ElasticPool::State>& state) {
  current_pool = state.get();
  set_this_thread_priority(*state, state->priority);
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
  set_this_thread_priority(*state, WorkerPriority::normal);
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

int process_nice() { return nice_of(static_cast<id_t>(getpid())); }

int this_thread_nice() { return nice_of(static_cast<id_t>(gettid())); }

ElasticPool::ElasticPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout,
                         WorkerPriority priority)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->idle_timeout = idle_timeout;
  state_->priority = priority;
  // Started here rather than by the first post: a thread takes its
  // creator's nice value, and the first poster may be a lowered thread.
  // Workers still set their own priority when they start.
  state_->spawner =
      start_detached(state_->name + "-spawn", log_target::app, [state = state_] { spawner_loop(state); }).has_value();
}

ElasticPool::~ElasticPool() { shutdown(); }

bool ElasticPool::post(Job job) {
  std::unique_lock lock(state_->mutex);
  // A pool whose spawner could not start cannot start workers either.
  if (state_->stopping || !state_->spawner) return false;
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
