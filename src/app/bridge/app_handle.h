#pragma once
// What the command layer needs of whoever hosts it (the desktop shell, the
// headless command host): emit an event to the page, show the main window,
// end the process, run a native dialog, open a web address.
//
// Every member may be called from any thread. emit() never blocks and never
// fails (an event nobody can take is dropped); show_dialog() blocks the
// calling thread until the user closes the dialog.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/result.h"
#include "core/platform/shared_text.h"

namespace keltro::app {

enum class DialogKind { open_file, open_files, pick_folder, save_file };

struct DialogRequest {
  DialogKind kind = DialogKind::open_file;
  std::string filter_name;              // empty: no filter (the folder dialog)
  std::vector<std::string> extensions;  // without the dot
  std::optional<std::string> start_folder;
  std::optional<std::string> suggested_name;
};

// The chosen locations as the platform gives them (a path, or a URL such as
// file:///...), in the dialog's order; empty when cancelled.
using DialogChoice = std::vector<std::string>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event to every window (payload: JSON text).
  virtual void emit(std::string_view name, std::string payload_json) = 0;
  // The same for a big payload (a whole board's text) that the caller
  // shares: a host that can keeps it shared up to where it is written, so
  // that the calling thread (the event loop, for an edit) copies nothing.
  virtual void emit_shared(std::string_view name, core::SharedText payload_json) {
    emit(name, payload_json.flat());
  }
  // Switches off the web view's own context menu and browser keys on the
  // window "main"; false when there is no such web-view window.
  virtual bool install_webview_guard() = 0;
  // Shows, unminimizes and focuses the window "main" ("main window not found").
  virtual core::Status show_main_window() = 0;
  // Ends the application with this exit code (after the host's own tidy-up).
  virtual void exit(int code) = 0;
  virtual core::Result<DialogChoice> show_dialog(const DialogRequest& request) = 0;
  // Opens the address in the user's browser (the caller checks the scheme).
  virtual core::Status open_url(std::string_view url) = 0;
};

}  // namespace keltro::app
