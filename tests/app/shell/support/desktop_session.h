#pragma once
// A private X display (Xvfb, optionally with a window manager), the program
// started in it with a private home, and the X tools that look at it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace keltro::test {

class VirtualDisplay {
 public:
  explicit VirtualDisplay(bool window_manager = false);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  pid_t server_ = -1;
  pid_t manager_ = -1;
  std::string name_;
};

// A child process with its own environment; standard output and error go to
// files. Killed when the object goes away if it still runs.
class DesktopProgram {
 public:
  DesktopProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::filesystem::path& log_stem);
  ~DesktopProgram();
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  // The exit code (128 + signal when killed), or nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds limit);
  std::string out() const;
  std::string err() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

// Runs a command (with the environment of this process) and answers its
// standard output, or nothing when it failed.
std::optional<std::string> command_output(const std::vector<std::string>& argv);

}  // namespace keltro::test

namespace keltro::test {

// Asks a window to close as a window manager's close button does (a
// WM_DELETE_WINDOW message); false when the display cannot be reached.
bool request_window_close(const std::string& display, unsigned long window);

}  // namespace keltro::test
