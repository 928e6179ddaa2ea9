#pragma once
// Logging facade: one named spdlog logger per target ("keltro_core::session",
// "keltro_audio::engine", ...). All loggers write into one shared
// distribution sink that holds no sink by default, so nothing is written
// anywhere unless a sink is attached: the programs install theirs
// (log_sinks.h), tests attach the LogCapture of the testing target
// (core/testing/log_capture.h).

#include <memory>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace keltro::core {

// The logger for a target; created on first use, lives for the process.
spdlog::logger& logger(std::string_view target);

// Attaches or detaches a sink on the shared distribution sink.
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// Flushes every attached sink: what a sink still queues is written (each
// sink bounds its wait). For the end of the process.
void flush_logs();

}  // namespace keltro::core
