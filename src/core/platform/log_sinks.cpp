#include "core/platform/log_sinks.h"

#include <spdlog/sinks/stdout_sinks.h>

#include "core/platform/log.h"
#include "core/platform/log_file_sink.h"
#include "core/platform/rotating_log_file.h"
#include "core/settings/data_dir.h"

namespace keltro::core {

ProgramLogSinks::ProgramLogSinks() {
  auto standard_error = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  standard_error->set_formatter(log_record_formatter());
  standard_error->set_level(spdlog::level::warn);
  standard_error_ = std::move(standard_error);

  auto file = std::make_shared<RotatingLogFile>(data_dir() / "logs", "keltro", kLogFileBytes, kLogFiles);
  file_ = std::make_shared<LogFileSink>([file](std::string_view lines) { return file->append(lines); });
  file_->set_level(spdlog::level::info);

  add_log_sink(standard_error_);
  add_log_sink(file_);
}

ProgramLogSinks::~ProgramLogSinks() {
  remove_log_sink(file_);
  remove_log_sink(standard_error_);
}

std::unique_ptr<ProgramLogSinks> install_log_sinks() { return std::make_unique<ProgramLogSinks>(); }

}  // namespace keltro::core
