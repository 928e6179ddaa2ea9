#pragma once

#include <cstddef>
#include <string_view>

namespace keltro::core {

// The byte offset of the bracket that opens array/object nesting level
// `limit + 1` in JSON text, or npos when nothing nests that deep. Only
// brackets outside strings count. Cheap next to a parse of the text.
std::size_t json_too_deep_offset(std::string_view text, std::size_t limit);

}  // namespace keltro::core
