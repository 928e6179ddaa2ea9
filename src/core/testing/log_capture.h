#pragma once
// Log capture for tests: records every log line of every target while it is
// alive. Part of the testing target, which the product does not link.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace keltro::core {

struct LogRecord {
  spdlog::level::level_enum level;
  std::string target;
  std::string message;
};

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
