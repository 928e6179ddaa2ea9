#pragma once
// Hands a file or a web address to the desktop: "xdg-open" with the target as
// its only argument, started from an argument list (never through a shell)
// and not waited for; a detached thread reaps the child when it ends.

#include <string>

#include "core/platform/result.h"

namespace keltro::core {

// "xdg-open: {system text}" when the program cannot be started.
Status open_with_desktop(const std::string& target);

}  // namespace keltro::core
