/*
 * Builds two queued sinks, one writing to standard error and one to a rotating file, and keeps
 * them attached to the shared distribution sink while a ProgramLogSinks object lives. The file
 * sink's failure reports are queued on the standard error sink. This fixes the order: standard
 * error is made first and released last.
 */
#include "core/platform/log_sinks.h"

#include <cerrno>

#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/queued_log_sink.h"
#include "core/platform/rotating_log_file.h"
#include "core/settings/data_dir.h"
#include "core/settings/file_io.h"

namespace keltro::core {
namespace {

// Loops because write() may take only part of the text: of 100 bytes, a step of 60 followed by an
// error answers written = 60, from which the queue's writer thread works out which records were
// kept.
LogWriteResult write_standard_error(std::string_view lines) {
  std::size_t written = 0;
  while (written < lines.size()) {
    const ssize_t step = ::write(STDERR_FILENO, lines.data() + written, lines.size() - written);
    if (step < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(LogWriteFailure{fmt::format("standard error: {}", system_description(errno)), written});
    }
    written += static_cast<std::size_t>(step);
  }
  return {};
}

}  // namespace

ProgramLogSinks::ProgramLogSinks() {
  // Nothing is told when standard error itself fails: there is no place left.
  standard_error_ = std::make_shared<QueuedLogSink>("log-stderr", write_standard_error);
  standard_error_->set_level(spdlog::level::warn);

  auto file = std::make_shared<RotatingLogFile>(data_dir() / "logs", "keltro", kLogFileBytes, kLogFiles);
  // The lambda shares ownership of the file, which therefore lives as long as the sink's state,
  // even with a writer thread left behind.
  file_ = std::make_shared<QueuedLogSink>(
      "log-writer", [file](std::string_view lines) { return file->append(lines); }, LogQueueLimits{},
      [standard_error = standard_error_](std::string_view problem) {
        const std::string text = fmt::format("log file: {}", problem);
        // Logged straight to this sink and not through logger(), so the report does not land in
        // the failing file's own queue.
        standard_error->log(spdlog::details::log_msg(log_target::app, spdlog::level::warn, text));
      });
  file_->set_level(spdlog::level::info);

  add_log_sink(standard_error_);
  add_log_sink(file_);
}

ProgramLogSinks::~ProgramLogSinks() {
  remove_log_sink(file_);
  remove_log_sink(standard_error_);
  file_.reset();  // its last report goes to standard error, written next
}

std::unique_ptr<ProgramLogSinks> install_log_sinks() { return std::make_unique<ProgramLogSinks>(); }

}  // namespace keltro::core
