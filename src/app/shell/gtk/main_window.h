#pragma once
// The window "main": created hidden (1280 x 800, no smaller), its size,
// position, maximized and full-screen state restored from and written to the
// window-state file; shown and focused on request; a close request ends the
// program through `on_close`.

#include <filesystem>
#include <functional>

#include "app/shell/window/window_state.h"
#include "core/platform/result.h"

typedef struct _GtkWidget GtkWidget;

namespace keltro::shell {

class MainWindow {
 public:
  MainWindow(GtkWidget* content, std::filesystem::path state_file, std::function<void()> on_close);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window and gives it the focus; then marks the start complete.
  core::Status show_and_focus();
  // A second start: unminimize, show and focus, each step tried.
  void bring_to_front();
  // Writes the window's state file (failures are logged).
  void save_state();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Shows an error box with the text and caption on the event-loop thread and
// waits, on the calling (other) thread, until the user closes it. False when
// the event loop did not put the box up within 20 seconds.
bool show_error_box_from_thread(const std::string& text, const std::string& caption);

}  // namespace keltro::shell
