#pragma once
// The native file and folder dialogs (GTK's file chooser, or the desktop's
// portal where it has one). A dialog is created on the event-loop thread;
// the calling thread waits for the user's answer (no nested loop).

#include "app/bridge/app_handle.h"
#include "core/platform/result.h"

namespace keltro::shell {

// Shows the dialog and waits for it; must not be called on the event-loop
// thread. The chosen locations come as paths, or as URLs for files that
// are not local; empty when cancelled.
core::Result<app::DialogChoice> run_file_dialog(const app::DialogRequest& request);

// "*.[mM][pP]3": a pattern that matches the extension in any letter case.
std::string case_insensitive_pattern(std::string_view extension);

}  // namespace keltro::shell
