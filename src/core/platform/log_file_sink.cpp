/*
 * Moves formatted records from the logging threads to one writer thread through a queue guarded by
 * queue_mutex_. sink_it_() appends a record or counts it as dropped, run() swaps the whole queue
 * out and writes it with the mutex released, and flush_() waits on drained_ until nothing is
 * queued, being written or still to be counted. The destructor sets stopping_, and run() ends only
 * once the queue and the drop count are both empty.
 */
#include "core/platform/log_file_sink.h"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"

namespace keltro::core {

std::unique_ptr<spdlog::formatter> log_record_formatter() {
  return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ %l %n: %v",
                                                     spdlog::pattern_time_type::utc);
}

LogFileSink::LogFileSink(Writer writer, LogQueueLimits limits, Report report)
    : writer_(std::move(writer)), limits_(limits), report_(std::move(report)),
      drop_formatter_(log_record_formatter()) {
  if (!report_) {
    report_ = [](std::string_view problem) {
      std::fprintf(stderr, "keltro: log file: %.*s\n", static_cast<int>(problem.size()), problem.data());
    };
  }
  // A second instance beside drop_formatter_: this one is used under the base sink's mutex, which
  // the writer thread does not hold.
  set_formatter(log_record_formatter());
  queue_.reserve(64);
  auto started = start_thread("log-writer", log_target::app, [this] { run(); });
  if (started) {
    thread_ = std::move(*started);
  } else {
    // thread_ stays unjoinable in this case, so sink_it_() drops and counts each record and
    // flush_() returns at once.
    report_once(fmt::format("no writer thread: {}", started.error()));
  }
}

LogFileSink::~LogFileSink() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t LogFileSink::dropped() const {
  std::lock_guard lock(queue_mutex_);
  return dropped_;
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  {
    std::lock_guard lock(queue_mutex_);
    // With the default limits, 1,048,500 bytes queued and a record of 100 bytes make 1,048,600,
    // above 1,048,576, so the record is dropped however few are queued.
    if (!thread_.joinable() || queue_.size() >= limits_.records ||
        queued_bytes_ + formatted.size() > limits_.bytes) {
      ++dropped_;
      return;
    }
    queue_.emplace_back(formatted.data(), formatted.size());
    queued_bytes_ += formatted.size();
  }
  wake_.notify_one();
}

void LogFileSink::flush_() {
  std::unique_lock lock(queue_mutex_);
  if (!thread_.joinable()) return;
  drained_.wait_for(lock, std::chrono::seconds(2),
                    [&] { return queue_.empty() && dropped_ == 0 && !writing_; });
}

void LogFileSink::report_once(std::string_view problem) {
  if (reported_) return;
  reported_ = true;
  report_(problem);
}

void LogFileSink::run() {
  std::vector<std::string> taken;
  std::string lines;
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || dropped_ > 0; });
    if (queue_.empty() && dropped_ == 0) break;  // stopping, all written
    lines.clear();
    if (!queue_.empty()) {
      taken.swap(queue_);
      queued_bytes_ = 0;
    } else {
      // Drained: the count of what was dropped on the way.
      const std::uint64_t dropped = std::exchange(dropped_, 0);
      const std::string text = fmt::format("log: {} records dropped — the queue was full", dropped);
      const spdlog::details::log_msg record(log_target::app, spdlog::level::warn, text);
      spdlog::memory_buf_t formatted;
      drop_formatter_->format(record, formatted);
      lines.append(formatted.data(), formatted.size());
    }
    // Set before the mutex is released: the queue already looks empty while its records are still
    // unwritten, and flush_() would otherwise return too early.
    writing_ = true;
    lock.unlock();
    for (const std::string& line : taken) lines += line;
    taken.clear();
    if (auto written = writer_(lines); !written) report_once(written.error());
    lock.lock();
    writing_ = false;
    drained_.notify_all();
  }
}

}  // namespace keltro::core
