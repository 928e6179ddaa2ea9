#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace keltro::core {

// The pieces of the text between the separators, in order, empty pieces
// included: a text without the separator gives one piece, the empty text one
// empty piece.
std::vector<std::string> split_collect(std::string_view text, char separator);

}  // namespace keltro::core
