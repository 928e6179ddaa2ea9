#pragma once
// Sender rules: an IPv4 or IPv6 address text in which '*' stands for any run
// of characters and '?' for exactly one, matched against the whole address
// text of a peer (never its port).

#include <string>
#include <string_view>
#include <vector>

#include "core/platform/result.h"

namespace keltro::remote {

// Trims the text (Unicode white space) and lower-cases ASCII letters. Fails
// with "an empty sender rule", "not an address rule: {}" (a character outside
// 0-9, a-f, '.', ':', '*', '?') or "a sender rule names an address, not a
// port: {}" (both '.' and ':'), the placeholder holding the trimmed text.
core::Result<std::string> parse_sender_rule(std::string_view text);

// Skips blank entries and parses the others in order; the first error wins.
core::Result<std::vector<std::string>> parse_sender_rules(const std::vector<std::string>& texts);

// Whether the rule matches the whole address text (byte for byte).
bool wildcard_match(std::string_view rule, std::string_view text);

}  // namespace keltro::remote
