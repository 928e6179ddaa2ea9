#pragma once
// Finding repeated object keys in JSON text. The JSON library keeps the last
// of two equal keys silently, so readers that must refuse such input scan the
// text first.

#include <set>
#include <string>
#include <string_view>

namespace keltro::core {

// The top-level keys of a JSON object text whose value holds an object with a
// repeated key at any depth, or that are themselves repeated at the top level.
// Text that is not a JSON object (or not JSON) gives an empty set.
std::set<std::string, std::less<>> sections_with_repeated_keys(std::string_view text);

}  // namespace keltro::core
