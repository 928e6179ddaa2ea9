#pragma once
// A worker pool that grows on demand and shrinks when idle: a job starts at
// once on an idle worker, else on a new thread while fewer than `max_threads`
// run, else it waits in order for the next free worker. A worker idle for
// `idle_timeout` ends. Commands may hold a worker for a whole dialog, decode
// or HTTP request, so a fixed pool of one thread per core would starve.
//
// Jobs must not throw (the dispatcher catches before it gets here; a throw
// that escapes is swallowed). Destruction stops taking jobs, destroys the
// queued ones unrun (a queued Call then rejects itself) and waits for the
// running jobs to end; a pool destroyed on one of its own workers does not
// wait. Workers are named after the pool.
//
// New workers are started by a spawner thread of the pool's own, started
// with the pool, so that a post never waits for a thread start.
//
// Workers set their priority when they start, from the process's nice value
// (the main thread's), never from whoever posted first: a pool of
// `WorkerPriority::normal` runs at the process's, one of
// `WorkerPriority::background` 10 nice levels below it (at most 19): long
// work that must never take the CPU from the event loop or the audio threads
// when cores are few. Once lowered a thread cannot rise again without
// privilege, so such a pool's workers serve it alone, and a pool must be made
// on a thread at the process's priority (its spawner starts there: see
// blocking_pool.h for the program's two).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace keltro::core {

enum class WorkerPriority { normal, background };

// How far a background worker's nice value is raised above the process's.
inline constexpr int kBackgroundNiceStep = 10;

// The process's nice value (the main thread's), and the calling thread's
// own (Linux keeps one per thread; a new thread takes its creator's).
int process_nice();
int this_thread_nice();

class ElasticPool {
 public:
  using Job = std::move_only_function<void()>;

  ElasticPool(std::string name, std::size_t max_threads,
              std::chrono::milliseconds idle_timeout = std::chrono::seconds(10),
              WorkerPriority priority = WorkerPriority::normal);
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // False (job destroyed unrun) once the pool is shutting down or when its
  // spawner cannot be started. A job queued when no worker can be started
  // while none runs is destroyed unrun later (a queued Call rejects itself).
  bool post(Job job);

  // Stops taking jobs, drops the queued ones and waits for the running ones.
  void shutdown();

  std::size_t threads() const;       // workers alive now
  std::size_t peak_threads() const;  // most workers alive at once
  const std::string& name() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace keltro::core
