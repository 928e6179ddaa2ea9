#pragma once
// A log sink that never waits on the disk: a record is formatted on the
// caller's thread and put on a bounded queue; a thread of its own
// ("log-writer") hands what the queue holds to a writer (the rotating log
// file). A record that finds the queue full is dropped and counted; once the
// queue has drained, the count is written as a record of its own.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "core/platform/result.h"

namespace keltro::core {

// The form of a record in the log file and on standard error:
// "2026-03-05T14:07:09.042Z warning keltro_core::session: message".
std::unique_ptr<spdlog::formatter> log_record_formatter();

struct LogQueueLimits {
  std::size_t records = 4096;
  std::size_t bytes = 1 << 20;  // a record above this alone is dropped
};

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Writes whole lines; called on the writer thread only.
  using Writer = std::function<Status(std::string_view lines)>;
  // Told the first failure of the writer, or that no thread could be
  // started; default: a line on standard error.
  using Report = std::function<void(std::string_view problem)>;

  explicit LogFileSink(Writer writer, LogQueueLimits limits = {}, Report report = {});
  // Writes what the queue holds, then ends the thread.
  ~LogFileSink() override;

  // Records dropped since the count was last written.
  std::uint64_t dropped() const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  // Waits (at most 2 s) until every record taken so far is written.
  void flush_() override;

 private:
  void run();
  void report_once(std::string_view problem);

  Writer writer_;
  const LogQueueLimits limits_;
  Report report_;
  bool reported_ = false;  // writer thread only
  std::unique_ptr<spdlog::formatter> drop_formatter_;  // writer thread only

  mutable std::mutex queue_mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::vector<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace keltro::core
