#pragma once
// Hands a downloaded installer to the desktop: "xdg-open" with the file as its
// only argument, started from an argument list (never through a shell) and
// not waited for; the child is reaped by a detached thread.

#include <filesystem>

#include "core/platform/result.h"

namespace keltro::app {

// "xdg-open: {system text}" when the program cannot be started.
core::Status open_with_desktop(const std::filesystem::path& file);

}  // namespace keltro::app
