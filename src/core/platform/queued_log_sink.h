#pragma once
// A log sink that never waits on its destination: a record is formatted on
// the caller's thread and put on a bounded queue; a thread of its own hands
// what the queue holds to a writer (the rotating log file, standard error).
// The destination may block that thread for as long as it likes (a full
// disk, a pipe nobody reads): callers go on, and what finds the queue full is
// dropped and counted.
//
// Records never go missing unsaid:
// - dropped on a full queue: once the queue has drained, the count is written
//   as a record of its own ("log: {n} records dropped — the queue was full");
// - lost to a failing write: the first failure of a stretch is told to the
//   report callback at once; the records lost while it lasts are counted, and
//   the first write that works again starts with
//   "log: {n} records lost — the log could not be written: {cause}". A
//   stretch still failing when the sink goes is told to the report callback
//   with its count.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include "core/platform/log_write.h"

namespace keltro::core {

// The form of a record in the log file and on standard error:
// "2026-03-05T14:07:09.042Z warning keltro_core::session: message".
std::unique_ptr<spdlog::formatter> log_record_formatter();

struct LogQueueLimits {
  std::size_t records = 4096;
  std::size_t bytes = 1 << 20;  // a record above this alone is dropped
};

// A log call takes the formatter's lock and the queue's, each for
// microseconds; a flush waits with neither held.
class QueuedLogSink final : public spdlog::sinks::sink {
 public:
  // Writes whole lines; called on the writer thread only.
  using Writer = std::function<LogWriteResult(std::string_view lines)>;
  // Told the first failure of each failing stretch, what a stretch still
  // failing at the end lost, or that no thread could be started; called on
  // the writer thread (or the owner's, at the end). Default: nothing.
  using Report = std::function<void(std::string_view problem)>;

  // `thread_name` names the writer thread.
  QueuedLogSink(std::string thread_name, Writer writer, LogQueueLimits limits = {}, Report report = {});
  // Writes what the queue holds and ends the thread, waiting at most 2 s for
  // a destination that blocks; a writer still blocked then is left to end
  // with the process.
  ~QueuedLogSink() override;

  // Records dropped on a full queue since the count was last written.
  std::uint64_t dropped() const;
  // Records lost to the failing stretch going on now (0 when writes work).
  std::uint64_t lost() const;

  void log(const spdlog::details::log_msg& msg) override;
  // Waits (at most 2 s) until every record taken so far is written.
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  struct State;

  std::mutex formatter_mutex_;
  std::unique_ptr<spdlog::formatter> formatter_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace keltro::core
