#pragma once
// A location chosen in a native dialog turned into a path text: a path is
// taken as it is, a file URL (no host or "localhost") becomes the path it
// names, any other URL is refused. Bytes that are not UTF-8 are replaced.

#include <string>
#include <string_view>

#include "core/platform/result.h"

namespace keltro::app {

core::Result<std::string> location_to_path(std::string_view location);

}  // namespace keltro::app
