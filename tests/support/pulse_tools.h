#pragma once
// Helpers for tests against the private sound server of scripts/pulse-server:
// run pactl, and record what a sink plays from its monitor with parec.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace keltro::test {

// Whether PULSE_SERVER names a server (the tests that need one skip otherwise).
bool pulse_server_configured();

// Runs a program (looked up in PATH, no shell) and answers its standard
// output, or nothing when it could not run or exited with another status
// than 0.
std::optional<std::string> run_capture_output(const std::vector<std::string>& argv);

// Connections the sound server holds for this process (-1 when pactl cannot
// tell).
int own_server_connections();

// Threads this process runs now.
std::size_t own_thread_count();

// A null sink loaded for one test, unloaded when the object goes away (unless
// the test unloaded it already).
class TemporarySink {
 public:
  explicit TemporarySink(std::string name, std::string description = "Keltro Temporary");
  ~TemporarySink();
  TemporarySink(const TemporarySink&) = delete;
  TemporarySink& operator=(const TemporarySink&) = delete;

  bool loaded() const { return module_.has_value(); }
  const std::string& name() const { return name_; }
  bool unload();

 private:
  std::string name_;
  std::optional<std::string> module_;
};

// Records a sink's monitor as stereo float32 at 48000 Hz into a file.
class MonitorRecording {
 public:
  MonitorRecording(const std::string& sink, const std::filesystem::path& file);
  ~MonitorRecording();
  MonitorRecording(const MonitorRecording&) = delete;
  MonitorRecording& operator=(const MonitorRecording&) = delete;

  bool running() const { return pid_ > 0; }
  // Interleaved stereo samples recorded so far, from sample `from` on.
  std::vector<float> samples(std::size_t from = 0) const;
  // Whether the recorder has delivered its first samples: it records.
  bool delivers() const;
  // Whether a sample above 0.05 has been recorded.
  bool heard_sound() const;
  // Stops the recorder.
  void stop();

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

}  // namespace keltro::test
