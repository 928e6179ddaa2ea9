#pragma once
// The program's log sinks, installed by each main program: warnings and
// errors to standard error (the desktop session's journal keeps them), and
// every record at info and above to "logs/keltro.log" in the data folder,
// kept in three files of at most 2 MiB ("keltro.log", "keltro.1.log",
// "keltro.2.log"). Neither is written on the caller's thread: each has its
// queue and writer thread (see queued_log_sink.h), so a full disk or a
// standard error nobody reads never holds up a caller. A log file that
// cannot be written is reported on standard error (once each failing
// stretch) and the program runs on.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <spdlog/sinks/sink.h>

namespace keltro::core {

inline constexpr std::uint64_t kLogFileBytes = 2 << 20;
inline constexpr std::size_t kLogFiles = 3;

// The installed sinks; going away detaches them and writes what the file's
// queue still holds.
class ProgramLogSinks {
 public:
  ProgramLogSinks();
  ~ProgramLogSinks();
  ProgramLogSinks(const ProgramLogSinks&) = delete;
  ProgramLogSinks& operator=(const ProgramLogSinks&) = delete;

 private:
  std::shared_ptr<spdlog::sinks::sink> standard_error_;
  std::shared_ptr<spdlog::sinks::sink> file_;
};

// Installs both sinks; the file goes into the data folder as data_dir()
// names it now.
[[nodiscard]] std::unique_ptr<ProgramLogSinks> install_log_sinks();

}  // namespace keltro::core
