/*
 * Collects log lines in memory through an spdlog sink that the LogCapture constructor registers
 * and its destructor removes. Each message reaches sink_it_, which appends a record; contains and
 * count search a copy of the records, so logging is not held up while they compare.
 */
#include "core/testing/log_capture.h"

#include <algorithm>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "core/platform/log.h"

namespace keltro::core {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> records() {
    // The base sink holds this same mutex while it calls sink_it_, so readers lock it here and
    // sink_it_ must not lock it again.
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The message's name and payload are views that need not outlive this call, hence the copies.
    records_.push_back(LogRecord{msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                                 std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { add_log_sink(sink_); }
LogCapture::~LogCapture() { remove_log_sink(sink_); }

std::vector<LogRecord> LogCapture::records() const { return sink_->records(); }

bool LogCapture::contains(spdlog::level::level_enum level, std::string_view target,
                          std::string_view message) const {
  auto all = records();
  return std::any_of(all.begin(), all.end(), [&](const LogRecord& r) {
    return r.level == level && r.target == target && r.message == message;
  });
}

std::size_t LogCapture::count(std::string_view message) const {
  auto all = records();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const LogRecord& r) { return r.message == message; }));
}

void LogCapture::clear() { sink_->clear(); }

}  // namespace keltro::core
