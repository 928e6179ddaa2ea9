/*
 * Passes log records from their callers to a slow or failing destination through one writer
 * thread. log() formats a record and queues it, or counts it as dropped; State::run() takes the
 * whole queue at once, adds the notices that are due and calls the writer with the mutex released.
 * The sink and the thread own State jointly, and its mutex guards the queue, the counts and the
 * flags. The destructor asks the thread to stop and waits a limited time, after which the thread
 * may outlive the sink.
 */
#include "core/platform/queued_log_sink.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <vector>

#include <pthread.h>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"

namespace keltro::core {

namespace {

constexpr auto kEndWait = std::chrono::seconds(2);

}  // namespace

std::unique_ptr<spdlog::formatter> log_record_formatter() {
  return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ %l %n: %v",
                                                     spdlog::pattern_time_type::utc);
}

// Shared by the sink and its writer thread, so that a thread left blocked in
// its destination at the end still holds what it touches.
struct QueuedLogSink::State {
  State(QueuedLogSink::Writer w, LogQueueLimits l, QueuedLogSink::Report r)
      : writer(std::move(w)), limits(l), report(std::move(r)), notice_formatter(log_record_formatter()) {}

  void run();
  // A record of the sink's own, formatted as every other.
  void append_notice(std::string& lines, const std::string& text);

  const QueuedLogSink::Writer writer;
  const LogQueueLimits limits;
  const QueuedLogSink::Report report;
  std::unique_ptr<spdlog::formatter> notice_formatter;  // writer thread only
  std::string failure;                                  // writer thread only: the stretch's first cause

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable drained;
  std::vector<std::string> queue;
  std::size_t queued_bytes = 0;
  std::uint64_t dropped = 0;
  // Raised by failed writes and lowered by the next write that works, whereas dropped counts
  // records that never entered the queue.
  std::uint64_t lost = 0;
  bool running = false;
  // True while a batch is out of the queue but not yet written, which flush() must wait for as
  // well.
  bool writing = false;
  bool stopping = false;
};

void QueuedLogSink::State::append_notice(std::string& lines, const std::string& text) {
  const spdlog::details::log_msg record(log_target::app, spdlog::level::warn, text);
  spdlog::memory_buf_t formatted;
  notice_formatter->format(record, formatted);
  lines.append(formatted.data(), formatted.size());
}

void QueuedLogSink::State::run() {
  // A destination whose reader has gone answers EPIPE here instead of ending
  // the process: the signal of a write is sent to the writing thread.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  std::vector<std::string> taken;
  std::string lines;
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return stopping || !queue.empty() || dropped > 0; });
    if (queue.empty() && dropped == 0) break;  // stopping, all written
    taken.swap(queue);
    queued_bytes = 0;
    // Counted once the queue has drained (nothing taken now).
    const std::uint64_t dropped_now = taken.empty() ? std::exchange(dropped, 0) : 0;
    // A failed write can leave a cause without a lost record, or a loss with an empty cause, so
    // both are checked.
    const bool failing = lost > 0 || !failure.empty();
    const std::uint64_t lost_before = lost;
    writing = true;
    lock.unlock();

    lines.clear();
    if (failing) {
      append_notice(lines, fmt::format("log: {} records lost — the log could not be written: {}", lost_before,
                                       failure));
    }
    if (dropped_now > 0) {
      append_notice(lines, fmt::format("log: {} records dropped — the queue was full", dropped_now));
    }
    const std::size_t notices = lines.size();
    for (const std::string& line : taken) lines += line;
    const auto written = writer(lines);

    // What this batch lost: the records not written in full (and the drops
    // its notice was to tell).
    std::uint64_t lost_now = 0;
    if (!written) {
      lost_now = dropped_now;
      // Tracks where each record ends in lines: with 50 bytes of notices and records of 20 and 30
      // bytes, the ends are 70 and 100. If 80 bytes were written, the first record counts as kept
      // and the second as lost.
      std::size_t end = notices;
      for (const std::string& line : taken) {
        end += line.size();
        if (end > written.error().written) ++lost_now;
      }
      if (!failing && report) report(written.error().cause);
      if (failure.empty()) failure = written.error().cause;
    } else {
      failure.clear();
    }
    taken.clear();

    lock.lock();
    writing = false;
    if (written) {
      lost -= lost_before;  // told in the notice
    } else {
      // The earlier losses stay in the count, since the write carrying their notice failed: with 5
      // lost before and 2 now, the next notice says 7.
      lost += lost_now;
    }
    drained.notify_all();
  }
  running = false;
  if ((lost > 0 || !failure.empty()) && report) {
    const std::uint64_t count = std::exchange(lost, 0);
    lock.unlock();
    report(fmt::format("{} records lost — the log could not be written: {}", count, failure));
    lock.lock();
  }
  drained.notify_all();
}

QueuedLogSink::QueuedLogSink(std::string thread_name, Writer writer, LogQueueLimits limits, Report report)
    : state_(std::make_shared<State>(std::move(writer), limits, std::move(report))) {
  formatter_ = log_record_formatter();
  state_->queue.reserve(64);
  // Set without the mutex, as the writer thread does not exist yet.
  state_->running = true;
  auto started = start_thread(std::move(thread_name), log_target::app, [state = state_] { state->run(); });
  if (started) {
    thread_ = std::move(*started);
  } else {
    state_->running = false;
    if (state_->report) state_->report(fmt::format("no writer thread: {}", started.error()));
  }
}

QueuedLogSink::~QueuedLogSink() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_one();
  const bool ended = state_->drained.wait_for(lock, kEndWait, [&] { return !state_->running; });
  // run() takes the mutex again after its final report, so joining with it held could block
  // forever.
  lock.unlock();
  if (!thread_.joinable()) return;
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();  // blocked in its destination; it holds only the state
  }
}

std::uint64_t QueuedLogSink::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

std::uint64_t QueuedLogSink::lost() const {
  std::lock_guard lock(state_->mutex);
  return state_->lost;
}

void QueuedLogSink::log(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  {
    // Formatting changes the formatter's own cached state, so callers take turns; this lock is
    // given up before the queue's is taken.
    std::lock_guard lock(formatter_mutex_);
    formatter_->format(msg, formatted);
  }
  State& state = *state_;
  {
    std::lock_guard lock(state.mutex);
    // Checked before the record is added: with a limit of 4096 records, the 4096th is accepted and
    // the next is dropped until the writer thread takes the queue.
    if (!state.running || state.stopping || state.queue.size() >= state.limits.records ||
        state.queued_bytes + formatted.size() > state.limits.bytes) {
      ++state.dropped;
      return;
    }
    state.queue.emplace_back(formatted.data(), formatted.size());
    state.queued_bytes += formatted.size();
  }
  state.wake.notify_one();
}

void QueuedLogSink::set_pattern(const std::string& pattern) {
  set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

// Affects records logged from now on: those in the queue are already text, and the sink's own
// notices keep the form of notice_formatter.
void QueuedLogSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  std::lock_guard lock(formatter_mutex_);
  formatter_ = std::move(formatter);
}

void QueuedLogSink::flush() {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  state.drained.wait_for(lock, kEndWait, [&] {
    return !state.running || (state.queue.empty() && state.dropped == 0 && !state.writing);
  });
}

}  // namespace keltro::core
