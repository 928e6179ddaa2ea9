#pragma once
// Unicode helpers over UTF-8 text.

#include <string>
#include <string_view>

namespace keltro::core {

// The UTF-8 byte order mark.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD, so that it can
// enter a JSON value.
std::string to_valid_utf8(std::string_view text);

// The text without leading and trailing White_Space characters.
std::string trim_white_space(std::string_view text);

// Full Unicode lower case (language-neutral, with context such as the
// final sigma). Ill-formed input is first made valid.
std::string to_lower_full(std::string_view text);

}  // namespace keltro::core
