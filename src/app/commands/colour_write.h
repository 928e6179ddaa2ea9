#pragma once
// The colour write of write_colour: the file first, then, only when the file
// took it, whoever follows file colours (the remote-control hub).

#include <functional>
#include <optional>
#include <string>

#include "core/platform/result.h"

namespace keltro::app {

using ColourListener = std::function<void(const std::string& path, const std::optional<std::string>& colour)>;

// Writes the colour into the file's tags (none removes it) and then tells
// the listener the path and the colour exactly as given. A failed write is
// answered with its text and the listener hears nothing.
core::Status write_colour_then_tell(const std::string& path, const std::optional<std::string>& colour,
                                    const ColourListener& tell);

}  // namespace keltro::app
