#include "core/platform/log.h"

#include <algorithm>
#include <map>

#include <spdlog/sinks/dist_sink.h>

namespace keltro::core {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: used by detached threads
  return *instance;
}

}  // namespace

spdlog::logger& logger(std::string_view target) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.loggers.find(target);
  if (it == reg.loggers.end()) {
    auto created = std::make_shared<spdlog::logger>(std::string(target), reg.sink);
    created->set_level(spdlog::level::info);
    created->flush_on(spdlog::level::off);
    it = reg.loggers.emplace(std::string(target), std::move(created)).first;
  }
  return *it->second;
}

void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  registry().sink->add_sink(std::move(sink));
}

void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  registry().sink->remove_sink(sink);
}

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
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
