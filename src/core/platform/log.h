#pragma once
// Logging facade: one named spdlog logger per target ("keltro_core::session",
// "keltro_audio::engine", ...). All loggers write into one shared
// distribution sink that holds no sink by default, so nothing is written
// anywhere unless a sink is attached (tests attach LogCapture).

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace keltro::core {

// The logger for a target; created on first use, lives for the process.
spdlog::logger& logger(std::string_view target);

// Attaches or detaches a sink on the shared distribution sink.
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

struct LogRecord {
  spdlog::level::level_enum level;
  std::string target;
  std::string message;
};

// Records every log line while it is alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Whether a record with exactly this level, target and message was seen.
  bool contains(spdlog::level::level_enum level, std::string_view target,
                std::string_view message) const;
  // How many records carry exactly this message.
  std::size_t count(std::string_view message) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace keltro::core
