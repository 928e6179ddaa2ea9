#pragma once
// One private desktop for a test: a home folder, an Xvfb display, the test
// programs started in it, and the X tools pointed at that display (so that
// several seats can run side by side in one test).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/desktop_session.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace keltro::test {

// How often a desktop test looks again for what it waits on: each look runs
// an X tool or reads a program's output.
inline constexpr std::chrono::milliseconds kDesktopLook{50};

class DesktopSeat {
 public:
  explicit DesktopSeat(bool window_manager = false);

  // The environment of a program started here.
  std::vector<std::string> environment(bool with_display = true) const;
  std::unique_ptr<DesktopProgram> start(const std::string& program, std::vector<std::string> args = {},
                                        bool with_display = true);
  // Runs xdotool on this display; its standard output, or nothing.
  std::optional<std::string> xdotool(std::vector<std::string> args) const;

  // Windows titled exactly `title`, mapped ones only when asked.
  std::vector<unsigned long> windows(const std::string& title, bool visible = true) const;
  unsigned long wait_for_window(const std::string& title,
                                std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // A file dialog of the program (started with --report-dialogs), neither
  // `main` nor the `previous` dialog, focused once the program reports it
  // shown with its file list loaded; 0 on time-out.
  unsigned long wait_for_dialog(const DesktopProgram& child, unsigned long main, unsigned long previous = 0,
                                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // The program's latest file dialog state ("DIALOG {json}" lines, see
  // support/dialog_watch.h) once it satisfies `check`; nothing on time-out.
  static std::optional<nlohmann::json> dialog_state(const DesktopProgram& child,
                                                    const std::function<bool(const nlohmann::json&)>& check,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Report number `index` ("REPORT {json}" lines) of a run; nothing on
  // time-out or when the program ended without it.
  static std::optional<nlohmann::json> report(const DesktopProgram& child,
                                              std::chrono::milliseconds limit = std::chrono::seconds(30),
                                              std::size_t index = 0);

  // Every report of a run so far, in order.
  static std::vector<nlohmann::json> reports(const DesktopProgram& child);
  // The latest report of a run that satisfies `check`, once there is one;
  // nothing on time-out.
  static std::optional<nlohmann::json> latest_report(const DesktopProgram& child,
                                                     const std::function<bool(const nlohmann::json&)>& check,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(60));
  // A click (button 1) at a report's window position {x, y}.
  void click(unsigned long window, const nlohmann::json& at) const;

  const TempDir& home() const { return home_; }
  const VirtualDisplay& display() const { return display_; }

 private:
  TempDir home_;
  VirtualDisplay display_;
  int runs_ = 0;
};

}  // namespace keltro::test
